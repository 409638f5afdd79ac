// The Java host's way to the counters: each native method calls the flat export and gives its
// result back sign-extended.
#include <string>

#include "com_quorvel_orvane_common_perfcounters_PerfCounters.h"
#include "diagnostics/perf_counters.h"

namespace {

// HRESULT is signed, so a failure stays negative in Java: E_INVALIDARG (0x80070057) arrives as
// -2147024809, not as a large positive number.
jlong R(HRESULT hr) { return static_cast<jlong>(hr); }

// The Java string as a NUL-terminated wide text for the length of a call.
class Key {
 public:
  // A null Java string leaves valid_ false and get() then gives null, so the export can tell a
  // missing key from an empty one.
  Key(JNIEnv* env, jstring s) {
    static_assert(sizeof(jchar) == sizeof(char16_t));
    if (!s) return;
    const jsize n = env->GetStringLength(s);
    text_.resize(static_cast<size_t>(n));
    // Copies the UTF-16 units into text_, so nothing has to be released to the JVM; the terminator
    // comes from the string's own c_str().
    env->GetStringRegion(s, 0, n, reinterpret_cast<jchar*>(text_.data()));
    valid_ = true;
  }
  const WCHAR* get() const { return valid_ ? text_.c_str() : nullptr; }

 private:
  std::u16string text_;
  bool valid_ = false;
};

}  // namespace

#define QE_JNI(name) Java_com_quorvel_orvane_common_perfcounters_PerfCounters_##name

extern "C" {

// The casts keep the bits: a Java -1 becomes 0xFFFFFFFF, which lowers a counter of kind 7 by one
// and leaves other kinds unchanged with result 0.
JNIEXPORT jlong JNICALL QE_JNI(SetPerformanceCounter)(JNIEnv*, jclass, jint o, jint c, jint i, jint v) {
  return R(QePerf_SetPerformanceCounter(static_cast<DWORD>(o), static_cast<DWORD>(c), static_cast<DWORD>(i),
                                        static_cast<DWORD>(v)));
}

// Stores the value as it is, whatever the counter's kind and without following links; here -1 is
// written as 0xFFFFFFFF.
JNIEXPORT jlong JNICALL QE_JNI(InitPerformanceCounter)(JNIEnv*, jclass, jint o, jint c, jint i, jint v) {
  return R(QePerf_InitPerformanceCounter(static_cast<DWORD>(o), static_cast<DWORD>(c), static_cast<DWORD>(i),
                                         static_cast<DWORD>(v)));
}

// Unlike set and init this does not map the object: with no live view the result is E_INVALIDARG.
JNIEXPORT jlong JNICALL QE_JNI(ClearPerformanceCounter)(JNIEnv*, jclass, jint o, jint c, jint i) {
  return R(QePerf_ClearPerformanceCounter(static_cast<DWORD>(o), static_cast<DWORD>(c), static_cast<DWORD>(i)));
}

JNIEXPORT jlong JNICALL QE_JNI(InitPerformanceCounters)(JNIEnv*, jclass, jint o) {
  return R(QePerf_InitPerformanceCounters(static_cast<DWORD>(o)));
}

// Not final: a later set or init of a counter maps the object again and claims a block.
JNIEXPORT jlong JNICALL QE_JNI(TermPerformanceCounters)(JNIEnv*, jclass, jint o) {
  return R(QePerf_TermPerformanceCounters(static_cast<DWORD>(o)));
}

JNIEXPORT jlong JNICALL QE_JNI(RegisterPerformanceCounters)(JNIEnv*, jclass, jint o) {
  return R(QePerf_RegisterPerformanceCounters(static_cast<DWORD>(o)));
}

JNIEXPORT jlong JNICALL QE_JNI(ResetPerformanceCounters)(JNIEnv*, jclass) {
  return R(QePerf_ResetPerformanceCounters());
}

JNIEXPORT jlong JNICALL QE_JNI(StartIntervalCounter)(JNIEnv* env, jclass, jint o, jint c, jint i, jstring key) {
  // k must outlive the call, since the export gets a pointer into its text.
  Key k(env, key);
  return R(QePerf_StartIntervalCounter(static_cast<DWORD>(o), static_cast<DWORD>(c), static_cast<DWORD>(i), k.get()));
}

JNIEXPORT jlong JNICALL QE_JNI(EndIntervalCounter)(JNIEnv* env, jclass, jint o, jint c, jint i, jstring key) {
  Key k(env, key);
  return R(QePerf_EndIntervalCounter(static_cast<DWORD>(o), static_cast<DWORD>(c), static_cast<DWORD>(i), k.get()));
}

JNIEXPORT jlong JNICALL QE_JNI(ClearIntervalCounter)(JNIEnv* env, jclass, jstring key) {
  Key k(env, key);
  return R(QePerf_ClearIntervalCounter(k.get()));
}

JNIEXPORT jlong JNICALL QE_JNI(RegisterPerformanceVariable)(JNIEnv*, jclass, jint, jobjectArray) {
  return R(E_NOTIMPL);
}

}  // extern "C"
