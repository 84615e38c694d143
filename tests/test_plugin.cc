// A tiny shared library that the library loader's tests load.
extern "C" __attribute__((visibility("default"))) int QuorellTestPluginAnswer() {
  return 42;
}
