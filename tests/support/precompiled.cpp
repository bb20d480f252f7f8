// The translation unit that compiles a kind of test's precompiled header
// (tests/CMakeLists.txt); it has no code of its own.
