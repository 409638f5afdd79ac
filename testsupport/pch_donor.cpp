// Compiles the test programs' shared precompiled header (cmake/ZyTesting.cmake); runs nothing.
int main() { return 0; }
