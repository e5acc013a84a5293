// The C++ side of the Python module: one call that runs a request of the engine with the GIL
// released and hands back its results as NumPy arrays, and what describes the build.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <Python.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "config.hpp"
#include "fast/run.hpp"
#include "fast/threads.hpp"

namespace py = pybind11;

// OpenBLAS names its version and kernel here; a build on another BLAS has no such symbol.
extern "C" char* openblas_get_config() __attribute__((weak, visibility("default")));

namespace {

// The wide build's engine calls the BLAS from its own OpenMP threads, which only the OpenMP
// OpenBLAS it links survives. A process that loaded NumPy first holds the serial OpenBLAS under
// the same name, and the loader hands the module that one; its runs then take one thread.
bool blas_survives_engine_threads() {
#ifdef QUENCH_OPENMP
  return openblas_get_config && std::strstr(openblas_get_config(), "USE_OPENMP") != nullptr;
#else
  return true;
#endif
}

const bool one_thread_only = !blas_survives_engine_threads();

// One quantity's array, rows (blocks or sites) by times, made with the GIL before the run and
// filled in place as the batches come, without it (nothing of Python is touched then).
class series {
 public:
  void allocate(std::size_t rows, std::size_t columns) {
    array_ = py::array_t<double>({rows, columns});
    data_ = array_.mutable_data();
    rows_ = rows;
    columns_ = columns;
  }
  void store(const double* values, std::size_t first, int count) {
    if (!data_) return;  // not asked for
    if (!values) throw std::runtime_error("the engine left out a quantity it was asked for");
    for (std::size_t r = 0; r < rows_; ++r)
      std::copy(values + r * count, values + (r + 1) * count, data_ + r * columns_ + first);
  }
  // The columns filled: the array itself for a whole run, a compact copy of them otherwise.
  py::object filled(std::size_t columns) const {
    if (!data_) return py::none();
    if (columns == columns_) return array_;
    py::object part = array_[py::make_tuple(py::slice(0, static_cast<py::ssize_t>(rows_), 1),
                                            py::slice(0, static_cast<py::ssize_t>(columns), 1))];
    return part.attr("copy")();
  }

 private:
  py::array_t<double> array_;
  double* data_ = nullptr;
  std::size_t rows_ = 0, columns_ = 0;
};

py::array_t<double> vector_array(const std::vector<double>& values) {
  py::array_t<double> out(values.size());
  std::copy(values.begin(), values.end(), out.mutable_data());
  return out;
}

class collector : public fast::RunConsumer {
 public:
  collector(const fast::RunRequest& request, py::object progress, std::size_t total)
      : progress_(std::move(progress)), total_(total) {
    times_.allocate(1, total);
    const std::size_t blocks = request.blocks.size(), sites = static_cast<std::size_t>(request.L);
    if (request.quantities & fast::pe_quantity) pe_.allocate(blocks, total);
    if (request.quantities & fast::entropy_quantity) {
      entropy_.allocate(blocks, total);
      renyi2_.allocate(blocks, total);
    }
    if (request.quantities & fast::echo_quantity) echo_.allocate(1, total);
    if (request.quantities & fast::magnetisation_quantity) {
      sz_.allocate(sites, total);
      sx_.allocate(sites, total);
    }
  }

  void spectra(const std::vector<double>& before, const std::vector<double>& after) override {
    levels_before_ = before;
    levels_after_ = after;
  }
  void energy(double quenched_energy) override { energy_ = quenched_energy; }

  void rows(const fast::RowBatch& batch) override {
    if (batch.first != done_ || batch.count < 0 || done_ + batch.count > total_)
      throw std::runtime_error("the engine delivered rows out of order or beyond the grid");
    times_.store(batch.times, done_, batch.count);
    pe_.store(batch.pe, done_, batch.count);
    entropy_.store(batch.entropy, done_, batch.count);
    renyi2_.store(batch.renyi2, done_, batch.count);
    echo_.store(batch.echo, done_, batch.count);
    sz_.store(batch.sz, done_, batch.count);
    sx_.store(batch.sx, done_, batch.count);
    done_ += static_cast<std::size_t>(batch.count);
    if (!progress_.is_none()) report_progress();
  }

  // Runs Python's signal handlers (Ctrl-C among them); an exception one of them raises stops
  // the run and is kept, to be raised once the rows so far are handed back.
  bool stop_requested() override {
    if (stopped_) return true;
    py::gil_scoped_acquire gil;
    if (PyErr_CheckSignals() == 0) return false;
    keep_python_error();
    return true;
  }

  py::dict results() const;

 private:
  // The caller's progress callback, with the GIL; an exception it raises stops the run as a
  // signal handler's does.
  void report_progress() {
    py::gil_scoped_acquire gil;
    if (PyObject* done = PyObject_CallFunction(progress_.ptr(), "nn",
                                               static_cast<Py_ssize_t>(done_),
                                               static_cast<Py_ssize_t>(total_))) {
      Py_DECREF(done);
      return;
    }
    keep_python_error();
  }

  // The Python exception set now, taken out of the interpreter to be raised after the run.
  void keep_python_error() {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* trace = nullptr;
    PyErr_Fetch(&type, &value, &trace);
    PyErr_NormalizeException(&type, &value, &trace);
    if (trace) PyException_SetTraceback(value, trace);
    stopped_by_ = py::reinterpret_steal<py::object>(value);
    Py_XDECREF(type);
    Py_XDECREF(trace);
    stopped_ = true;
  }

  std::vector<double> levels_before_, levels_after_;
  double energy_ = std::numeric_limits<double>::quiet_NaN();
  series times_, pe_, entropy_, renyi2_, echo_, sz_, sx_;
  std::size_t done_ = 0;
  py::object progress_;
  std::size_t total_;
  py::object stopped_by_ = py::none();
  bool stopped_ = false;
};

py::dict collector::results() const {
  py::dict out;
  out["times"] = times_.filled(done_)[py::int_(0)];
  out["levels_before"] = vector_array(levels_before_);
  out["levels_after"] = vector_array(levels_after_);
  out["energy"] = energy_;
  out["pe"] = pe_.filled(done_);
  out["entropy"] = entropy_.filled(done_);
  out["renyi2"] = renyi2_.filled(done_);
  out["echo"] = echo_.filled(done_);
  out["sz"] = sz_.filled(done_);
  out["sx"] = sx_.filled(done_);
  out["stopped_by"] = stopped_by_;
  return out;
}

// Debian's serial OpenBLAS keeps its work buffers without a lock: two runs calling it at once
// from two threads share buffers and get each other's numbers. So runs take turns; the GIL is
// released meanwhile, and a signal handler's exception (Ctrl-C) ends the wait.
std::unique_lock<std::timed_mutex> wait_for_turn() {
  static std::timed_mutex engine_in_use;
  std::unique_lock<std::timed_mutex> turn(engine_in_use, std::defer_lock);
  while (!turn.try_lock_for(std::chrono::milliseconds(100))) {
    py::gil_scoped_acquire gil;
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
  }
  return turn;
}

// The count of the engine's threads a request runs on (the default build has one).
int threads_used(const fast::RunRequest& request) {
#ifdef QUENCH_OPENMP
  return request.threads > 0 ? request.threads : fast::region_threads();
#else
  static_cast<void>(request);
  return 1;
#endif
}

parameters couplings(const std::vector<double>& values) {
  if (values.size() != 3) throw std::invalid_argument("couplings are three values (Jxy, Jz, hx)");
  return {{"Jxy", values[0]}, {"Jz", values[1]}, {"hx", values[2]}};
}

// The request's results, or those of the rows done when a signal handler or the progress
// callback raised, with that exception under "stopped_by" (None for a run that ran to its end).
py::dict run(int L, std::vector<int> blocks, const std::vector<double>& before,
             const std::vector<double>& after,
             const py::array_t<double, py::array::c_style | py::array::forcecast>& times,
             unsigned quantities, int threads, py::object progress) {
  fast::RunRequest request;
  request.L = L;
  request.blocks = std::move(blocks);
  request.before = couplings(before);
  request.after = couplings(after);
  if (times.ndim() != 1) throw std::invalid_argument("the times must be one-dimensional");
  request.times.assign(times.data(), times.data() + times.size());
  request.quantities = quantities;
  request.threads = one_thread_only ? 1 : threads;
  // Refused before anything is sized by the request's L.
  fast::validate(request);
  const std::size_t grid = request.times.empty() ? fast::default_times().size() : request.times.size();
  collector out(request, std::move(progress), grid);
  {
    py::gil_scoped_release released;
    const std::unique_lock<std::timed_mutex> turn = wait_for_turn();
    try {
      fast::run(request, out);
    } catch (const fast::RunStopped&) {
    } catch (const std::bad_alloc&) {
      throw std::runtime_error("not enough memory for this chain (std::bad_alloc)");
    }
  }
  py::dict results = out.results();
  results["threads"] = threads_used(request);
  return results;
}

// The eight values of a params.cfg text, read and checked as the command line reads them; a
// refusal is a ValueError with the line the command line prints after "Error: ".
py::tuple read_config_text(const std::string& text) {
  std::istringstream in(text);
  run_config config;
  try {
    config = read_config(in);
  } catch (const std::exception& e) {
    throw std::invalid_argument(printable_message(e.what()));
  }
  const auto values = [](parameters& p) { return py::make_tuple(p["Jxy"], p["Jz"], p["hx"]); };
  return py::make_tuple(config.L, config.n, values(config.p1), values(config.p2));
}

py::dict build_info() {
  py::dict info;
  info["version"] = QUENCH_VERSION;
  info["commit"] = QUENCH_SOURCE_COMMIT;
  info["max_L"] = max_chain_length;
#ifdef QUENCH_OPENMP
  info["openmp"] = true;
#else
  info["openmp"] = false;
#endif
  info["threads"] = one_thread_only ? 1 : fast::region_threads();
  info["one_thread_only"] = one_thread_only;
  info["blas"] = openblas_get_config ? std::string(openblas_get_config()) : std::string(QUENCH_BLAS);
  return info;
}

}  // namespace

PYBIND11_MODULE(_quench, m) {
  m.doc() = "The quench engine: exact quench dynamics of open XXZ chains in a transverse field.";
  // Before the first BLAS call: the thread count is read and the BLAS kept to one thread.
  fast::start_threads();
  if (one_thread_only &&
      PyErr_WarnEx(PyExc_RuntimeWarning,
                   "quench: NumPy (or another module) loaded the serial OpenBLAS before quench, "
                   "so this build's runs take one thread; import quench first to use its threads",
                   1) < 0)
    throw py::error_already_set();  // a warning turned into an error fails the import
  m.attr("PE") = static_cast<unsigned>(fast::pe_quantity);
  m.attr("ENTROPY") = static_cast<unsigned>(fast::entropy_quantity);
  m.attr("ECHO") = static_cast<unsigned>(fast::echo_quantity);
  m.attr("MAGNETISATION") = static_cast<unsigned>(fast::magnetisation_quantity);
  m.def("run", &run, py::arg("L"), py::arg("blocks"), py::arg("before"), py::arg("after"),
        py::arg("times"), py::arg("quantities"), py::arg("threads"),
        py::arg("progress"));
  m.def("supported_size", &supported_size, py::arg("L"), py::arg("n"));
  m.def("read_config", &read_config_text, py::arg("text"));
  m.def("build_info", &build_info);
}
