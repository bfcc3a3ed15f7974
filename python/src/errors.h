// The module's exceptions - vizir.LoadError, vizir.SaveError (both OSErrors) and
// vizir.TruncatedWarning - and how a failed load or save of the library becomes one.
#pragma once

#include <pybind11/pybind11.h>
// Every file of the module converts std::vector, std::optional and std::pair alike.
#include <pybind11/stl.h>

#include <string>

#include "image/codec_result.h"

namespace py = pybind11;

namespace vizir::python {

// Creates the three exception classes and gives them to `module`, in that order.
void AddErrors(py::module_& module);

// Raises LoadError or SaveError for `result`: errno the system's error number (or None),
// reason the text the vizir command prints, code the library's name for the failure and
// source `filename` (None for content).
[[noreturn]] void RaiseLoad(const LoadResult& result, const py::object& filename);
[[noreturn]] void RaiseSave(const SaveResult& result, const py::object& filename);

// Warns with TruncatedWarning when `result` loaded a file whose pixel data ends early.
void WarnTruncated(const LoadResult& result, const py::object& source);

// OSError(errno, text, filename), which Python turns into its subclass for
// the number (FileNotFoundError, IsADirectoryError, ...).
[[noreturn]] void RaiseOSError(int error, const std::string& text, const py::object& filename);

// MemoryError.
[[noreturn]] void RaiseNoMemory();

}  // namespace vizir::python
