// Compiled only to make the precompiled gtest headers that the test
// targets reuse (tests/CMakeLists.txt); as a program it runs no test.
