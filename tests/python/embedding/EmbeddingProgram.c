// A program that embeds the interpreter, as an application would. It imports pykestrosdk (found
// through PYTHONPATH), starts a daemon thread that keeps calling into the module, and finalises
// the interpreter while that thread is inside a call. Then it starts a second interpreter and
// imports the package there, twice. A sub-interpreter tries the import before the first
// interpreter does. Each import prints what it gave; the program ends with status 0 once all of
// that returned.

#include <Python.h>

#include <stdio.h>

static void Run(const char* code) {
    if (PyRun_SimpleString(code) != 0) {
        printf("failed: %s\n", code);
    }
}

static void Import(const char* who) {
    char code[512];
    snprintf(code, sizeof code,
             "try:\n"
             "    import pykestrosdk\n"
             "    print('%s: imported', flush=True)\n"
             "except ImportError as error:\n"
             "    print('%s: ImportError:', error, flush=True)\n",
             who, who);
    Run(code);
}

static void Finalise(void) {
    if (Py_FinalizeEx() != 0) {
        printf("finalising failed\n");
    }
    printf("finalised\n");
    fflush(stdout);
}

int main(void) {
    Py_Initialize();
    PyThreadState* main_state = PyThreadState_Get();
    PyThreadState* sub = Py_NewInterpreter();
    Import("sub-interpreter");
    Py_EndInterpreter(sub);
    PyThreadState_Swap(main_state);
    Import("first");
    Run("import threading\n"
        "inside = threading.Event()\n"
        "def discover():\n"
        "    while True:\n"
        "        inside.set()\n"
        "        pykestrosdk.KxDiscoverCameraDevices()\n"
        "threading.Thread(target=discover, daemon=True).start()\n"
        "inside.wait()\n");
    Finalise();

    Py_Initialize();
    Import("second");
    Import("again");
    Finalise();
    return 0;
}
