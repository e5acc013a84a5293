#include "config.hpp"

#include <algorithm>
#include <boost/program_options.hpp>
#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>
#include <stdexcept>

namespace {

namespace po = boost::program_options;

std::string read_all(std::istream& in) {
  std::string text;
  char chunk[4096];
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0)
    text.append(chunk, static_cast<std::size_t>(in.gcount()));
  if (in.bad()) throw unreadable_config();
  return text;
}

// A NUL byte would cut every message that quotes its line short, so it is refused up front.
void reject_nul_bytes(const std::string& text) {
  const std::size_t nul = text.find('\0');
  if (nul == std::string::npos) return;
  const auto line = 1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(nul), '\n');
  throw std::runtime_error("params.cfg is not a text file: line " + std::to_string(line) +
                           " holds a NUL byte");
}

// The library fills the placeholders of its messages (%invalid_line%, %canonical_option%, ...)
// until none is left, so a quoted line holding one would never be finished. A '%' is valid
// nowhere outside a comment, so writing it as \x25 (the form printable_message gives other
// bytes) changes no outcome.
std::string without_percent_signs(const std::string& text) {
  std::string safe;
  safe.reserve(text.size());
  for (const char c : text) {
    if (c == '%') safe += "\\x25";
    else safe += c;
  }
  return safe;
}

po::variables_map parse(const std::string& text) {
  po::options_description config("Config-file options");
  config.add_options()                       //
      ("Sim.L", po::value<int>(), "")        //
      ("Sim.n", po::value<int>(), "")        //
      ("Sim.Jxy0", po::value<double>(), "")  //
      ("Sim.Jz0", po::value<double>(), "")   //
      ("Sim.hx0", po::value<double>(), "")   //
      ("Sim.Jxy1", po::value<double>(), "")  //
      ("Sim.Jz1", po::value<double>(), "")   //
      ("Sim.hx1", po::value<double>(), "");
  std::istringstream file(text);
  po::variables_map vm;
  po::store(po::parse_config_file(file, config, false), vm);
  po::notify(vm);
  return vm;
}

double checked_coupling(const po::variables_map& vm, const std::string& key) {
  const double value = vm[key].as<double>();
  check_coupling(key, value);
  return value;
}

}  // namespace

run_config read_config(std::istream& in) {
  const std::string text = read_all(in);
  reject_nul_bytes(text);
  const po::variables_map vm = parse(without_percent_signs(text));

  run_config config;
  config.L = vm["Sim.L"].as<int>();
  config.n = vm["Sim.n"].as<int>();
  const struct {
    const char* key;
    parameters* map;
    const char* name;
  } couplings[] = {
      {"Sim.Jxy0", &config.p1, "Jxy"}, {"Sim.Jz0", &config.p1, "Jz"}, {"Sim.hx0", &config.p1, "hx"},
      {"Sim.Jxy1", &config.p2, "Jxy"}, {"Sim.Jz1", &config.p2, "Jz"}, {"Sim.hx1", &config.p2, "hx"},
  };
  for (const auto& c : couplings) (*c.map)[c.name] = checked_coupling(vm, c.key);
  return config;
}

void check_coupling(const std::string& key, double value) {
  if (!std::isfinite(value))
    throw std::invalid_argument("the value of " + key + " is not a finite number");
  if (std::fabs(value) > coupling_limit) {
    std::ostringstream why;
    why << "the value of " << key << " is too large: a coupling may not exceed " << coupling_limit
        << " in magnitude";
    throw std::invalid_argument(why.str());
  }
  // A subnormal coupling carries fewer significant bits than the blocks' levels are compared
  // with: a degenerate ground level splits and the wrong state starts the quench.
  if (value != 0.0 && std::fabs(value) < std::numeric_limits<double>::min()) {
    std::ostringstream why;
    why.precision(17);
    why << "the value of " << key << " is too small: a coupling other than 0 may not be below "
        << std::numeric_limits<double>::min() << " in magnitude (the normal range of doubles)";
    throw std::invalid_argument(why.str());
  }
}

void check_size(int L, int n) {
  if (!supported_size(L, n)) throw std::invalid_argument("L out of bounds.");
}

std::string printable_message(const std::string& message, std::size_t limit) {
  std::string line;
  for (const char c : message) {
    const unsigned char byte = static_cast<unsigned char>(c);
    char escaped[5] = {c, '\0'};
    if (byte < 0x20 || byte >= 0x7f) std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
    if (line.size() + std::char_traits<char>::length(escaped) > limit) return line + "...";
    line += escaped;
  }
  return line;
}

