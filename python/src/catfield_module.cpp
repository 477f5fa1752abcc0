// The Python extension of catfield: the library's inputs, runs and errors on numpy arrays.
// SPDX-License-Identifier: MIT
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <stdio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "catfield/catfield.hpp"
#include "core/capacities.hpp"
#include "core/shared_names.hpp"

#ifdef CATFIELD_PYTHON_TOOLS
#include "tools_bindings.hpp"
#endif

namespace py = pybind11;

namespace {

// Bytes that the run writes from whichever thread, kept until the calling thread holds
// the GIL and hands them to Python.
struct TextBuffer {
  // Guards text. Neither append nor take calls Python while holding it, so a writer without the
  // GIL cannot deadlock with a reader that has it.
  std::mutex mutex;
  std::string text;

  void append(const char* data, std::size_t size) {
    std::lock_guard<std::mutex> lock(mutex);
    text.append(data, size);
  }
  std::string take() {
    std::lock_guard<std::mutex> lock(mutex);
    // Leaves text empty, so each byte is handed out once.
    return std::exchange(text, {});
  }
};

// The write hook that stdio calls for the stream, possibly on a thread without the GIL, so it must
// touch no Python object. Returning the full size tells stdio that everything was taken; a smaller
// number would count as a write error.
extern "C" ssize_t writeToTextBuffer(void* cookie, const char* data, size_t size) {
  static_cast<TextBuffer*>(cookie)->append(data, size);
  return static_cast<ssize_t>(size);
}

// A FILE* whose bytes go to a TextBuffer, unbuffered so that nothing waits in stdio
// when the run ends or is stopped.
struct BufferFile {
  // The stream holds this member's address as its cookie, which is why the object can't be copied.
  // The destructor closes the stream before the members go, so the buffer outlives every write.
  TextBuffer buffer;
  std::FILE* file = nullptr;

  BufferFile() {
    // Only the write hook is set. With no close hook, fclose leaves the buffer alone.
    cookie_io_functions_t functions{};
    functions.write = writeToTextBuffer;
    file = fopencookie(&buffer, "w", functions);
    if (file == nullptr) throw std::bad_alloc();
    std::setvbuf(file, nullptr, _IONBF, 0);
  }
  ~BufferFile() { std::fclose(file); }
  BufferFile(const BufferFile&) = delete;
  BufferFile& operator=(const BufferFile&) = delete;
};

py::module_ errorsModule() { return py::module_::import("catfield._errors"); }

// What the callbacks of one run share with the calling thread. The first Python error a
// callback raises (KeyboardInterrupt from a signal included) is kept here and asks the
// run to stop; it is raised once the run has ended.
struct PythonSide {
  std::atomic<bool> stop{false};
  std::unique_ptr<py::error_already_set> pending;
  std::unique_ptr<BufferFile> console;   // run_folder's console, for sys.stdout
  std::unique_ptr<BufferFile> warnings;  // run_folder's warnings, as the program writes them
  std::mutex warningMutex;
  std::vector<std::string> warningTexts;  // simulate's warnings, without the prefix
  bool inMemory = false;                  // simulate's run, which writes no file

  // With the GIL held and a Python error set.
  void keepError() {
    // A later error is dropped in favour of the first, but it must still be cleared: Python calls
    // made with an error left set would misbehave.
    if (pending) {
      PyErr_Clear();
    } else {
      // The default constructor takes the current Python error and clears the indicator, so this
      // must run while the error is still set.
      pending = std::make_unique<py::error_already_set>();
    }
    stop.store(true);
  }

  // With the GIL held: console bytes to sys.stdout, warnings to the warnings module. An
  // unfinished warning line waits for the rest of it unless the run is over.
  void deliver(bool final = false) {
    // Python errors raised in here, such as a closed sys.stdout or a warning filter that turns
    // warnings into exceptions, are not thrown to the caller. They go to keepError, which stops
    // the run and leaves the raising to finish.
    try {
      if (console) {
        const std::string text = console->buffer.take();
        if (!text.empty()) {
          py::object out = py::module_::import("sys").attr("stdout");
          out.attr("write")(py::str(text));
          out.attr("flush")();
        }
      }
      std::vector<std::string> texts;
      {
        std::lock_guard<std::mutex> lock(warningMutex);
        // The texts are moved out under the lock and passed to Python after it is released, so a
        // thread that reports a warning never waits for Python code.
        texts.swap(warningTexts);
      }
      if (warnings) {
        // The program's lines: the prefix, the text, a newline.
        std::string text = warnings->buffer.take();
        std::size_t start = 0;
        // Cuts the text at its newlines. For "one\ntwo\nthr" the newlines at 3 and 7 give "one"
        // and "two" and leave start at 8; as 8 is less than the size 11, "thr" is an unfinished
        // line.
        for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
          texts.push_back(text.substr(start, end - start));
          start = end + 1;
        }
        if (start < text.size()) {
          if (final) {
            texts.push_back(text.substr(start));
          } else {
            warnings->buffer.append(text.data() + start, text.size() - start);
          }
        }
      }
      if (!texts.empty()) {
        py::object warn = errorsModule().attr("_warn_program_line");
        for (const std::string& line : texts) warn(py::str(line));
      }
    } catch (py::error_already_set& error) {
      // Makes the caught exception the current Python error again, because keepError takes it from
      // there.
      error.restore();
      keepError();
    }
  }

  void checkSignals() {
    // Runs the Python handlers of signals that have arrived. A nonzero result means that a handler
    // raised, by default KeyboardInterrupt for Ctrl-C, and that the error is set as keepError
    // needs it. Python handles signals on its main thread only; elsewhere this does nothing.
    if (PyErr_CheckSignals() != 0) keepError();
  }

  // Called after each realization on the calling thread. whileWaiting runs only while the
  // calling thread waits, which it never does when realizations come faster than it takes
  // them, so signals are looked at here too.
  std::function<void(int, int)> progressHook(const py::object& progress) {
    // The hook keeps its own reference to progress but only the address of this object, so it must
    // not be called after the PythonSide is gone.
    return [this, progress](int done, int total) {
      // After a stop request no more Python code is called from here; output still buffered is
      // delivered by finish.
      if (stop.load()) return;
      // The run goes on with the GIL released, so it is taken back before any Python object is
      // touched.
      py::gil_scoped_acquire gil;
      deliver();
      if (!progress.is_none()) {
        try {
          progress(done, total);
        } catch (py::error_already_set& error) {
          error.restore();
          keepError();
          return;
        }
      }
      checkSignals();
    };
  }

  // With the GIL held, after the run: the last bytes, then the error of a callback. A run
  // that a KeyboardInterrupt stopped raises it with the run's report as its text.
  void finish(const catfield::RunError* runError) {
    deliver(true);
    if (pending) {
      if (runError != nullptr && runError->kind == catfield::ErrorKind::Stopped &&
          pending->matches(PyExc_KeyboardInterrupt)) {
        py::object error = errorsModule().attr("_keyboard_interrupt")(py::str(runError->report()), inMemory);
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
        throw py::error_already_set();
      }
      throw *pending;
    }
    if (runError != nullptr) throw *runError;
  }
};

// None becomes 0, which the library takes as every available processor. An explicit 0 is refused,
// so 4 gives 4, None gives 0, and 0 or -1 raises ValueError.
int threadCount(const py::object& threads) {
  if (threads.is_none()) return 0;
  const int count = threads.cast<int>();
  if (count < 1) throw py::value_error("threads must be a positive number or None");
  return count;
}

// Hands a vector to numpy without copying its elements: the vector moves to the heap and the array
// points into it. The shape's product must equal the number of values, which is not checked here.
// Needs the GIL.
template <typename T>
py::array_t<T> arrayOf(std::vector<T>&& values, std::vector<py::ssize_t> shape) {
  auto* owned = new std::vector<T>(std::move(values));
  // As the array's base object, the capsule keeps the vector alive until the last array or view
  // that uses it is gone, then deletes it.
  py::capsule free(owned, [](void* pointer) { delete static_cast<std::vector<T>*>(pointer); });
  return py::array_t<T>(shape, owned->data(), free);
}

// Copies an array-like object into a vector in row-major order, converting the element type if
// needed; forcecast also allows lossy conversions, such as 2.7 to 2 for an integer type. Only the
// total count is compared, so 2 x 3, 3 x 2 and a flat 6 all pass for 6 expected values.
template <typename T>
std::vector<T> valuesOf(const py::handle& object, std::size_t expected, const char* name) {
  auto array = py::array_t<T, py::array::c_style | py::array::forcecast>::ensure(object);
  if (!array) throw py::type_error(std::string(name) + " must be an array of numbers");
  if (static_cast<std::size_t>(array.size()) != expected) {
    throw py::value_error(std::string(name) + " holds " + std::to_string(array.size()) + " values where " +
                          std::to_string(expected) + " are needed");
  }
  return std::vector<T>(array.data(), array.data() + array.size());
}

// The inputs from the attributes of a catfield.Inputs, which has checked their types and shapes.
catfield::Inputs inputsOf(const py::object& object) {
  catfield::Inputs inputs;
  auto samples = py::array_t<std::int32_t, py::array::c_style | py::array::forcecast>::ensure(object.attr("samples"));
  if (!samples || samples.ndim() != 2) throw py::value_error("samples must be a 2-D array (rows x columns)");
  inputs.sampleRows = static_cast<int>(samples.shape(0));
  inputs.sampleColumns = static_cast<int>(samples.shape(1));
  inputs.samples.assign(samples.data(), samples.data() + samples.size());
  const py::object mask = object.attr("mask");
  // None leaves the mask empty, which the library reads as the whole grid being the study area.
  if (!mask.is_none()) inputs.mask = valuesOf<std::uint8_t>(mask, inputs.samples.size(), "mask");

  catfield::Parameters& parameters = inputs.parameters;
  parameters.seed = object.attr("seed").cast<int>();
  parameters.realizationCount = object.attr("realizations").cast<int>();
  parameters.outputColumns = object.attr("output_columns").cast<int>();
  parameters.outputRows = object.attr("output_rows").cast<int>();
  parameters.cellSize = object.attr("cell_size").cast<int>();
  parameters.searchRadius = object.attr("search_radius").cast<int>();
  const py::object proportions = object.attr("proportions");
  // N is not an attribute of its own: the length of proportions sets it, and with it the size each
  // matrix must have. Three proportions require 9 values per lag.
  parameters.categoryCount = static_cast<int>(py::len(proportions));
  parameters.proportions =
      valuesOf<float>(proportions, static_cast<std::size_t>(parameters.categoryCount), "proportions");
  const std::size_t matrixSize = static_cast<std::size_t>(parameters.categoryCount) * parameters.categoryCount;
  for (const auto& [lag, matrix] : object.attr("transitions").cast<py::dict>()) {
    parameters.transitions[lag.cast<int>()] = valuesOf<float>(matrix, matrixSize, "a transition matrix");
  }
  return inputs;
}

// The reverse of inputsOf. It moves the vectors out into numpy arrays, so the inputs are used up
// afterwards.
py::dict dictOf(catfield::Inputs&& inputs) {
  catfield::Parameters& parameters = inputs.parameters;
  const py::ssize_t n = parameters.categoryCount;
  py::dict transitions;
  for (auto& [lag, matrix] : parameters.transitions) transitions[py::int_(lag)] = arrayOf(std::move(matrix), {n, n});
  py::dict result;
  result["samples"] = arrayOf(std::move(inputs.samples), {inputs.sampleRows, inputs.sampleColumns});
  if (inputs.mask.empty()) {
    result["mask"] = py::none();
  } else {
    result["mask"] = arrayOf(std::move(inputs.mask), {inputs.sampleRows, inputs.sampleColumns});
  }
  result["proportions"] = arrayOf(std::move(parameters.proportions), {n});
  result["transitions"] = transitions;
  result["seed"] = parameters.seed;
  result["realizations"] = parameters.realizationCount;
  result["output_columns"] = parameters.outputColumns;
  result["output_rows"] = parameters.outputRows;
  result["cell_size"] = parameters.cellSize;
  result["search_radius"] = parameters.searchRadius;
  return result;
}

py::dict readInputs(const std::string& folder) {
  catfield::Inputs inputs;
  {
    // Other Python threads can run while the files are read. The scope ends before dictOf creates
    // Python objects, and a RunError leaving it also takes the GIL back before it is translated.
    py::gil_scoped_release release;
    inputs = catfield::readInputs(folder);
  }
  return dictOf(std::move(inputs));
}

// Inputs in memory are checked as a run in memory needs them: tables that leave out a lag
// within the search radius are refused here, though a run folder's files may hold them.
// The values are copied with the GIL held; the check, which reads them as the files' text,
// runs without it, so that other threads go on meanwhile.
void checkInputs(const py::object& object) {
  const catfield::Inputs inputs = inputsOf(object);
  py::gil_scoped_release release;
  catfield::checkTablesReachRadius(inputs);
}

void writeInputs(const py::object& object, const std::string& folder) {
  const catfield::Inputs inputs = inputsOf(object);
  py::gil_scoped_release release;
  catfield::checkInputs(inputs);
  catfield::writeInputs(inputs, folder);
}

py::dict simulate(const py::object& object, const py::object& threads, bool keepRealizations,
                  const py::object& onRealization, const py::object& progress) {
  const catfield::Inputs inputs = inputsOf(object);
  {
    py::gil_scoped_release release;
    catfield::checkTablesReachRadius(inputs);
  }
  const catfield::Parameters& parameters = inputs.parameters;
  const py::ssize_t columns = std::max(parameters.outputColumns, 0);
  const py::ssize_t rows = std::max(parameters.outputRows, 0);
  const py::ssize_t count = parameters.realizationCount;
  const std::size_t cellsEach = static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows);

  // Allocated before the run, so that a refusal comes before any work and the cells are
  // copied once, into the array the caller keeps.
  py::array_t<std::uint8_t> realizations(std::vector<py::ssize_t>{keepRealizations ? count : 0, rows, columns});
  std::uint8_t* kept = realizations.mutable_data();

  PythonSide side;
  side.inMemory = true;
  catfield::RunOptions options;
  options.threads = threadCount(threads);
  options.stop = &side.stop;
  options.whileWaiting = [&side] {
    py::gil_scoped_acquire gil;
    side.deliver();
    side.checkSignals();
  };
  options.warning = [&side](const std::string& text) {
    std::lock_guard<std::mutex> lock(side.warningMutex);
    side.warningTexts.push_back("catfield: warning: " + text);
  };
  const bool callEach = !onRealization.is_none();
  if (keepRealizations || callEach) {
    options.onRealization = [&](const catfield::RealizationView& view) {
      std::vector<std::uint8_t> cells =
          catfield::outputAreaCells(view, static_cast<int>(columns), static_cast<int>(rows));
      if (keepRealizations) {
        std::memcpy(kept + static_cast<std::size_t>(view.index - 1) * cellsEach, cells.data(), cellsEach);
      }
      if (!callEach || side.stop.load()) return;
      py::gil_scoped_acquire gil;
      try {
        onRealization(view.index - 1, arrayOf(std::move(cells), {rows, columns}), view.valid);
      } catch (py::error_already_set& error) {
        error.restore();
        side.keepError();
      }
    };
  }
  options.progress = side.progressHook(progress);

  catfield::Summaries summaries;
  std::unique_ptr<catfield::RunError> runError;
  {
    py::gil_scoped_release release;
    try {
      summaries = catfield::simulate(inputs, options);
    } catch (const catfield::RunError& error) {
      runError = std::make_unique<catfield::RunError>(error);
    }
  }
  side.finish(runError.get());

  const py::ssize_t n = summaries.categoryCount;
  py::array_t<bool> valid(static_cast<py::ssize_t>(summaries.valid.size()));
  for (std::size_t i = 0; i < summaries.valid.size(); ++i) valid.mutable_data()[i] = summaries.valid[i] != 0;
  py::dict result;
  result["realizations"] = realizations;
  result["valid"] = valid;
  result["valid_count"] = summaries.validCount;
  result["shares"] = arrayOf(std::move(summaries.shares), {summaries.realizationCount, n});
  result["average_shares"] = arrayOf(std::move(summaries.averageShares), {n});
  result["probabilities"] = arrayOf(std::move(summaries.probabilities), {n, summaries.rows, summaries.columns});
  result["most_probable"] = arrayOf(std::move(summaries.mostProbable), {summaries.rows, summaries.columns});
  result["max_probability"] = arrayOf(std::move(summaries.maxProbability), {summaries.rows, summaries.columns});
  return result;
}

void runFolder(const std::string& folder, const py::object& threads, bool console) {
  PythonSide side;
  if (console) side.console = std::make_unique<BufferFile>();
  side.warnings = std::make_unique<BufferFile>();
  catfield::FolderRunOptions options;
  options.threads = threadCount(threads);
  options.console = console ? side.console->file : nullptr;
  options.warnings = side.warnings->file;
  options.stop = &side.stop;
  options.whileWaiting = [&side] {
    py::gil_scoped_acquire gil;
    side.deliver();
    side.checkSignals();
  };
  options.progress = side.progressHook(py::none());
  std::unique_ptr<catfield::RunError> runError;
  std::exception_ptr otherError;
  // The run goes on a thread of its own while this one, Python's main thread where it was
  // called there, looks at signals every few milliseconds: the summary files are written
  // with no callback between them, and only the main thread sees Ctrl-C.
  std::mutex doneMutex;
  std::condition_variable doneCondition;
  bool done = false;
  const auto run = [&] {
    try {
      catfield::runFolder(folder, options);
    } catch (const catfield::RunError& error) {
      runError = std::make_unique<catfield::RunError>(error);
    } catch (...) {
      otherError = std::current_exception();
    }
    const std::lock_guard<std::mutex> lock(doneMutex);
    done = true;
    doneCondition.notify_one();
  };
  {
    py::gil_scoped_release release;
    std::optional<std::thread> worker;
    try {
      worker.emplace(run);
    } catch (const std::system_error&) {
      run();  // no thread to be had: the run on this thread, its signals seen between realizations
    }
    if (worker) {
      std::unique_lock<std::mutex> lock(doneMutex);
      while (!doneCondition.wait_for(lock, std::chrono::milliseconds(20), [&] { return done; })) {
        lock.unlock();
        {
          py::gil_scoped_acquire gil;
          side.deliver();
          side.checkSignals();
        }
        lock.lock();
      }
      lock.unlock();
      worker->join();
    }
  }
  if (otherError) std::rethrow_exception(otherError);
  side.finish(runError.get());
}

// The summaries of a Result, from the arrays it holds.
catfield::Summaries summariesOf(const py::object& result) {
  catfield::Summaries summaries;
  auto probabilities =
      py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(result.attr("probabilities"));
  if (!probabilities || probabilities.ndim() != 3) throw py::value_error("probabilities must be a 3-D array");
  // The counts come from the array shapes: probabilities of shape (3, 20, 30) mean 3 categories
  // and 600 cells, and the length of valid is the number of realizations. The other arrays must
  // match these numbers.
  summaries.categoryCount = static_cast<int>(probabilities.shape(0));
  summaries.rows = static_cast<int>(probabilities.shape(1));
  summaries.columns = static_cast<int>(probabilities.shape(2));
  const std::size_t cells = static_cast<std::size_t>(summaries.rows) * static_cast<std::size_t>(summaries.columns);
  const std::size_t n = static_cast<std::size_t>(summaries.categoryCount);
  summaries.probabilities.assign(probabilities.data(), probabilities.data() + probabilities.size());
  summaries.mostProbable = valuesOf<std::uint8_t>(result.attr("most_probable"), cells, "most_probable");
  summaries.maxProbability = valuesOf<float>(result.attr("max_probability"), cells, "max_probability");
  const py::object valid = result.attr("valid");
  summaries.realizationCount = static_cast<int>(py::len(valid));
  summaries.valid = valuesOf<std::uint8_t>(valid, static_cast<std::size_t>(summaries.realizationCount), "valid");
  summaries.validCount = 0;
  for (const std::uint8_t flag : summaries.valid) summaries.validCount += flag != 0 ? 1 : 0;
  summaries.shares =
      valuesOf<float>(result.attr("shares"), static_cast<std::size_t>(summaries.realizationCount) * n, "shares");
  summaries.averageShares = valuesOf<float>(result.attr("average_shares"), n, "average_shares");
  return summaries;
}

void writeRunFiles(const py::object& result, const py::object& inputs, const std::string& folder) {
  const catfield::Inputs values = inputsOf(inputs);
  const catfield::Summaries summaries = summariesOf(result);
  auto realizations =
      py::array_t<std::uint8_t, py::array::c_style | py::array::forcecast>::ensure(result.attr("realizations"));
  const std::size_t cellsEach = static_cast<std::size_t>(summaries.rows) * static_cast<std::size_t>(summaries.columns);
  // A result simulated without keeping its realizations has 0 as its first extent and is refused
  // here, unless the run had no realizations at all.
  if (!realizations || realizations.ndim() != 3 || realizations.shape(0) != summaries.realizationCount ||
      realizations.shape(1) != summaries.rows || realizations.shape(2) != summaries.columns) {
    throw py::value_error("the result holds no realizations to write (simulate with keep_realizations=True)");
  }
  std::vector<std::vector<std::uint8_t>> grids(static_cast<std::size_t>(summaries.realizationCount));
  for (std::size_t i = 0; i < grids.size(); ++i) {
    grids[i].assign(realizations.data() + i * cellsEach, realizations.data() + (i + 1) * cellsEach);
  }
  // Declared after the numpy array, so it is destroyed first: the GIL is held again when the
  // array's reference is dropped.
  py::gil_scoped_release release;
  catfield::writeRunFiles(folder, values.parameters, grids, summaries);
}

}  // namespace

PYBIND11_MODULE(_catfield, module) {
  module.doc() = "The compiled core of catfield; use the catfield package, not this module.";

  py::register_exception_translator([](std::exception_ptr pointer) {
    if (!pointer) return;
    try {
      std::rethrow_exception(pointer);
    } catch (const catfield::RunError& error) {
      py::object made =
          errorsModule().attr("_from_run_error")(error.kind, error.report(), error.operation, error.file, error.line,
                                                 error.message, error.reason, error.exitStatus);
      PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(made.ptr())), made.ptr());
    }
  });

  // The limits and the words as the program has them, for the package, the plugin and the
  // R package to take rather than retype.
  py::enum_<catfield::ErrorKind>(module, "ErrorKind", "What kind of fault ended a run; each has its exception.")
      .value("INPUT", catfield::ErrorKind::Input)
      .value("OUTPUT", catfield::ErrorKind::Output)
      .value("MEMORY", catfield::ErrorKind::Memory)
      .value("STOPPED", catfield::ErrorKind::Stopped);
  const catfield::InputLimits limits = catfield::inputLimits();
  module.attr("MAX_CATEGORIES") = limits.categories;
  module.attr("MAX_GRID_SIDE") = limits.gridSide;
  module.attr("MAX_REALIZATIONS") = limits.realizations;
  module.attr("MAX_LAG") = limits.lagIndex;
  module.attr("MAX_NUMBERED_FILES") = catfield::MAX_NUMBERED_FILES;
  module.attr("MIN_SEARCH_RADIUS") = catfield::MIN_ESTIMATE_SEARCH_RADIUS;
  module.attr("MAX_SEARCH_RADIUS") = catfield::MAX_ESTIMATE_SEARCH_RADIUS;
  module.attr("NODATA_VALUE") = catfield::NODATA_VALUE;
  py::tuple models(catfield::MODEL_WORDS.size());
  for (std::size_t i = 0; i < catfield::MODEL_WORDS.size(); ++i)
    models[i] = py::str(std::string(catfield::MODEL_WORDS[i]));
  module.attr("MODELS") = models;
  module.attr("CLASS_NAME_SEPARATOR") = std::string(catfield::CLASS_NAME_SEPARATOR);
  module.def(
      "category_name",
      [](const std::vector<std::string>& classNames, int category) {
        return catfield::categoryNameOf(classNames, category);
      },
      py::arg("class_names"), py::arg("category"));
  module.def(
      "realization_of_console_line", [](const std::string& line) { return catfield::realizationOfConsoleLine(line); },
      py::arg("line"));
  module.def("read_inputs", &readInputs, py::arg("folder"));
  module.def("check_inputs", &checkInputs, py::arg("inputs"));
  module.def("write_inputs", &writeInputs, py::arg("inputs"), py::arg("folder"));
  module.def("simulate", &simulate, py::arg("inputs"), py::arg("threads"), py::arg("keep_realizations"),
             py::arg("on_realization"), py::arg("progress"));
  module.def("run_folder", &runFolder, py::arg("folder"), py::arg("threads"), py::arg("console"));
  module.def("write_run_files", &writeRunFiles, py::arg("result"), py::arg("inputs"), py::arg("folder"));
#ifdef CATFIELD_PYTHON_TOOLS
  addToolBindings(module);
  module.attr("HAS_TOOLS") = true;
#else
  module.attr("HAS_TOOLS") = false;
#endif
}
