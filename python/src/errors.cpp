/*
 * Turns the library's load and save results into Python exceptions and warnings. AddErrors has to
 * run first, at import, because it fills the three class pointers that the other functions read.
 * RaiseLoad and RaiseSave pick the class and the failure's name and pass them to RaiseCodecError,
 * which builds the instance, sets it as Python's current error and throws error_already_set for
 * pybind11 to carry to the caller. The functions work on Python objects, so they need the GIL.
 */
#include "python/src/errors.h"

#include <string>
#include <utility>

namespace vizir::python {
namespace {

// The exception classes, created once at import.
PyObject* g_loadError = nullptr;
PyObject* g_saveError = nullptr;
PyObject* g_truncatedWarning = nullptr;

// Raises `type` as an OSError: (errno, reason, filename) when the system gave
// an error number, else (reason,) with errno None. `reason` is the CLI's text
// and `code` the library's name for the failure.
[[noreturn]] void RaiseCodecError(PyObject* type, int systemError, const std::string& reason,
                                  const char* code, const py::object& filename) {
    py::object cls = py::reinterpret_borrow<py::object>(type);
    // Three arguments make OSError fill its own errno and filename; a single argument leaves both
    // None, so the path is also kept in `source` below.
    py::object error = systemError != 0 ? cls(systemError, reason, filename) : cls(reason);
    error.attr("source") = filename;
    error.attr("reason") = reason;
    error.attr("code") = code;
    // Python takes its own reference to the instance here, so `error` may go out of scope during
    // the throw.
    PyErr_SetObject(type, error.ptr());
    throw py::error_already_set();
}

}  // namespace

void AddErrors(py::module_& module) {
    // Returns a new reference that is kept for the life of the process. A plain pointer has no
    // destructor that could run after the interpreter has ended.
    g_loadError = PyErr_NewExceptionWithDoc(
        "vizir.LoadError",
        "A file could not be loaded. An OSError: errno is the system's error number when one "
        "applies (else None), reason the same text the vizir command prints, code the name of "
        "the failure (e.g. 'TopDown', 'CannotOpen') and source the path (None for content). "
        "str(error) is what the vizir command prints after 'vizir: ': 'FILE: reason', or the "
        "reason alone for content.",
        PyExc_OSError, nullptr);
    g_saveError = PyErr_NewExceptionWithDoc(
        "vizir.SaveError",
        "An image could not be saved. An OSError: errno is the system's error number when one "
        "applies (else None), reason the same text the vizir command prints, code the name of "
        "the failure (e.g. 'CannotOpen', 'TooLarge').",
        PyExc_OSError, nullptr);
    g_truncatedWarning = PyErr_NewExceptionWithDoc(
        "vizir.TruncatedWarning",
        "A file's pixel data ended early; the missing rows were processed as white (at 16 bits: "
        "the colour of the last complete pixel word).",
        PyExc_UserWarning, nullptr);
    // A null class means that Python has already set the error, which this throw passes on.
    if (!g_loadError || !g_saveError || !g_truncatedWarning) throw py::error_already_set();
    // str(error) is the line the vizir command prints after "vizir: ": "FILE: reason", the
    // reason alone for content. A LoadError made elsewhere, without a reason, reads as an
    // OSError.
    py::handle loadError(g_loadError);
    loadError.attr("__str__") = py::cpp_function(
        [](const py::object& self) -> py::str {
            // The default covers an instance built by Python code, which has no `reason`
            // attribute; without it str() would fail with AttributeError.
            py::object reason = py::getattr(self, "reason", py::none());
            if (!py::isinstance<py::str>(reason)) {
                // Calls the base class's method directly, since str(self) would come back to this
                // function without end.
                return py::str(py::handle(PyExc_OSError).attr("__str__")(self));
            }
            const py::object source = py::getattr(self, "source", py::none());
            if (source.is_none()) return py::str(std::move(reason));
            py::object name;
            try {
                // Decodes a bytes path and resolves an os.PathLike: b'a.bmp' reads as a.bmp, not
                // as its repr.
                name = py::module_::import("os").attr("fsdecode")(source);
            } catch (const py::error_already_set&) {
                name = py::str(source);  // a source set by other code, not a path
            }
            return py::str("{}: {}").format(name, reason);
        },
        py::is_method(loadError), py::name("__str__"));
    module.attr("LoadError") = loadError;
    module.attr("SaveError") = py::handle(g_saveError);
    module.attr("TruncatedWarning") = py::handle(g_truncatedWarning);
}

[[noreturn]] void RaiseLoad(const LoadResult& result, const py::object& filename) {
    RaiseCodecError(g_loadError, result.systemError, result.Message(), LoadErrorName(result.error),
                    filename);
}

[[noreturn]] void RaiseSave(const SaveResult& result, const py::object& filename) {
    RaiseCodecError(g_saveError, result.systemError, result.Message(), SaveErrorName(result.error),
                    filename);
}

void WarnTruncated(const LoadResult& result, const py::object& source) {
    if (!result.truncated()) return;
    const std::string where =
        source.is_none() ? std::string("<bytes>") : std::string(py::str(source));
    // For 3 missing rows of 10 in a.bmp: "a.bmp: pixel data ends early: 3 of 10 rows missing".
    const std::string text = where +
                             ": pixel data ends early: " + std::to_string(result.missingRows) +
                             " of " + std::to_string(result.height) + " rows missing";
    // Nonzero means that a warnings filter turned the warning into an exception, which then has to
    // be thrown. Stack level 2 names the caller of the Python function that called the extension.
    if (PyErr_WarnEx(g_truncatedWarning, text.c_str(), 2) != 0) throw py::error_already_set();
}

[[noreturn]] void RaiseOSError(int error, const std::string& text, const py::object& filename) {
    py::object cls = py::reinterpret_borrow<py::object>(PyExc_OSError);
    py::object instance = cls(error, text, filename);
    // The constructor may have returned a subclass, as FileNotFoundError for ENOENT, so the type
    // is read from the instance.
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(instance.ptr())), instance.ptr());
    throw py::error_already_set();
}

void RaiseNoMemory() {
    PyErr_NoMemory();
    throw py::error_already_set();
}

}  // namespace vizir::python
