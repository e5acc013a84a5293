#include "fast/sector_plan.hpp"

#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "fast/chebyshev.hpp"

namespace fast {

static_assert(chunk_terms == times_per_block, "a chunk is one block of times' worth of terms");

namespace {

// Floating-point operations of a sweep through the block's own eigenvectors: about ten dim^3
// for the decomposition, one product per block of times.
double eigenvector_cost(int dim) {
  const double d = dim;
  return 10.0 * d * d * d + blocks_per_sweep * 4.0 * d * d * times_per_block;
}

// The expansion's sparse products and narrow gemm run about three times slower per operation
// than the decomposition's (measured at L = 12), hence its weight against eigenvector_cost.
constexpr double expansion_weight = 3.0;

EvolutionPlan evolution_of(int dim, const RouteLimits& limits) {
  EvolutionPlan e;
  e.all_vectors = dim <= limits.shared_max_dim;
  e.chunk_terms = e.all_vectors ? 0 : chunk_terms;
  e.term_limit = e.all_vectors ? max_terms(dim) : bessel_max_count;
  e.eigenvectors_allowed = dim <= limits.eigenvector_max_dim;
  return e;
}

// A block of times of up to times_per_block terms is what chains of order-one couplings need,
// and the expansion keeps those (it holds less memory); past that it gives way once it is
// dearer or would hold more vectors than the block has rows. Above eigenvector_max_dim the
// dense matrix does not fit, whatever the cost.
bool expansion_pays(int dim, const ExpansionPlan& p) {
  if (p.terms <= times_per_block || !p.evolution.eigenvectors_allowed) return true;
  if (p.evolution.all_vectors && p.terms > max_terms(dim)) return false;
  return expansion_weight * p.operations <= eigenvector_cost(dim);
}

// The longest chain all of whose sectors may go through their eigenvectors.
int longest_chain_of_any_coupling(const RouteLimits& limits) {
  int sites = 2;
  while (largest_sector_dim(sites + 2) <= limits.eigenvector_max_dim) sites += 2;
  return sites;
}

// Two digits and a plain exponent: 1.8e15.
std::string in_short(double x) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1e", x);
  std::string s(text);
  const std::size_t e = s.find('e');
  int exponent = std::stoi(s.substr(e + 1));
  return s.substr(0, e) + "e" + std::to_string(exponent);
}

// The refusal of a block too costly to evolve, from the widest spectral window its bound
// allows. Blocks that may still go through their eigenvectors are let through.
void check_budget(const BlockFacts& facts, int dim, const RouteLimits& limits) {
  if (!budget_applies(dim, limits)) return;
  const long terms =
      chebyshev_terms(widest_half_width(facts.norm_bound) * block_span, bessel_max_count);
  const double operations = sweep_operations(dim, facts.entries, terms);
  if (operations <= sweep_budget) return;
  const std::string more = terms > bessel_max_count ? "over " : "";
  throw std::runtime_error("couplings too strong for a chain of " + std::to_string(facts.sites) +
                           " sites: evolving a sector would take " + more + in_short(operations) +
                           " floating-point operations (" + more +
                           in_short(static_cast<double>(terms)) +
                           " Chebyshev terms per 64 times), at most " + in_short(sweep_budget) +
                           "; chains of up to " +
                           std::to_string(longest_chain_of_any_coupling(limits)) +
                           " sites take any coupling size");
}

LevelRoute levels_of(const BlockFacts& facts, bool shared) {
  if (!shared) return LevelRoute::krylov;
  return facts.dim > dense_levels_max_dim ? LevelRoute::krylov_where_printed_alike
                                          : LevelRoute::dense;
}

}  // namespace

SectorPlan plan_block(const BlockFacts& facts, const RouteLimits& limits) {
  const bool shared = facts.dim <= limits.shared_max_dim;
  SectorPlan p;
  p.storage = shared ? Storage::dense : Storage::compressed;
  p.levels = levels_of(facts, shared);
  // The vector comes with the levels: a dense solve of a block up to some thousand rows costs
  // several times the Krylov runs (at L = 12, two thirds of the set-up).
  if (facts.role == BlockRole::may_hold_state)
    p.vector = p.levels == LevelRoute::dense ? VectorRoute::dense : VectorRoute::krylov;
  p.evolves = facts.role == BlockRole::evolves;
  const int evolved_dim = facts.evolved_dim >= 0 ? facts.evolved_dim : facts.dim;
  p.evolution = evolution_of(evolved_dim, limits);
  if (p.evolves) check_budget(facts, evolved_dim, limits);
  return p;
}

ExpansionPlan plan_expansion(int dim, std::size_t entries, double half_width,
                             const RouteLimits& limits) {
  ExpansionPlan p;
  p.evolution = evolution_of(dim, limits);
  p.terms = chebyshev_terms(half_width * block_span, p.evolution.term_limit);
  p.operations = sweep_operations(dim, entries, p.terms);
  p.through_eigenvectors = !expansion_pays(dim, p);
  return p;
}

double sweep_operations(int dim, std::size_t entries, long terms) {
  const double m = times_per_block + 1;
  return blocks_per_sweep * static_cast<double>(terms) *
         (4.0 * static_cast<double>(entries) + 8.0 * dim * m);
}

bool krylov_levels_print_as_dense(const std::vector<double>& values, double printed_as,
                                  double bound) {
  for (double v : values) {
    const double x = std::abs(v * printed_as);
    if (!(std::abs(v) > 1e-10 * bound) || !(x > 1e-290 && x < 1e290)) return false;
    const double step = std::pow(10.0, std::floor(std::log10(x)) - 5);
    const double steps = x / step;
    if (std::abs(steps - std::floor(steps) - 0.5) * step < 1e-10 * x) return false;
  }
  return true;
}

}  // namespace fast
