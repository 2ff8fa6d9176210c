// A shared object for the tests that exports none of the plug-in functions: the server
// rejects it with one line.
extern "C" int wbsTestNoExportsAnswer() { return 42; }
