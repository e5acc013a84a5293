/*
 * Supplies the sign tables that label symmetry sectors: the whole group's four characters are
 * restricted to a subgroup's elements, or compared to find the values that several sectors share.
 */
#include "fast/sectors.hpp"

namespace fast {

std::array<Character, 4> full_group_characters() {
  return {Character{1, 1, 1, 1}, Character{1, 1, -1, -1}, Character{1, -1, 1, -1},
          Character{1, -1, -1, 1}};
}

std::vector<Character> subgroup_characters(const std::array<bool, 4>& members) {
  std::vector<Character> ret;
  for (const Character& c : full_group_characters()) {
    Character restricted{1, 0, 0, 0};
    for (int g = 1; g < 4; ++g) restricted[g] = members[g] ? c[g] : 0;
    bool seen = false;
    // Different characters can coincide once restricted: members {1, 0, 1, 0} leave only {1, 0, 1,
    // 0} and {1, 0, -1, 0}.
    for (const Character& r : ret) seen = seen || r == restricted;
    if (!seen) ret.push_back(restricted);
  }
  return ret;
}

std::vector<Character> block_characters(const Character& chain_chi, bool centred) {
  const std::array<bool, 4> members{true, centred && chain_chi[REFLECT] != 0, chain_chi[FLIP] != 0,
                                    centred && chain_chi[REFLECT_FLIP] != 0};
  return subgroup_characters(members);
}

Character common_character(const std::vector<int>& sectors) {
  const std::array<Character, 4> chars = full_group_characters();
  Character chi{1, 0, 0, 0};
  for (int g = 1; g < 4; ++g) {
    bool same = true;
    // `sectors` must not be empty, since front() is the reference. Sectors 0 and 1 give {1, 1, 0,
    // 0}.
    for (int s : sectors) same = same && chars[s][g] == chars[sectors.front()][g];
    chi[g] = same ? chars[sectors.front()][g] : 0;
  }
  return chi;
}

}  // namespace fast
