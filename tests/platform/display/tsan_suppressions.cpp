// Debian's cpp-httplib is a prebuilt library without ThreadSanitizer's instrumentation: the locking inside it
// is invisible to the sanitizer, so its own accesses look unordered. Our code around it is checked as usual.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libcpp-httplib.so\n";
}
