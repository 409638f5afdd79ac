// The Java host's way to the logger: each export converts its Java arguments, calls one method of
// g_QeLogger and converts the result back. A null String where the logger needs a text is passed as
// NULL; String[] becomes an array of system strings for the call.
#include "com_quorvel_orvane_logging_jnilogger_JniLogger.h"
#include "common/qevariantarray.h"
#include "diagnostics/logger/qeloggerdll.h"
#include "platform/base/ole_owners.h"

// Builds the symbol the JVM looks up for a native method: package, class and method joined by
// underscores. QE_JNI(CloseAll) ends in `_JniLogger_CloseAll`. Renaming the Java package, class or
// method without changing this breaks the lookup when the method is called.
#define QE_JNI(name) Java_com_quorvel_orvane_logging_jnilogger_JniLogger_##name

namespace {

// The casts between jchar and WCHAR pointers below rely on both having the same size.
static_assert(sizeof(jchar) == sizeof(WCHAR));

// The characters of a Java string, NUL-terminated, for the length of a call.
class JavaText {
 public:
  // GetStringRegion copies the characters, so nothing has to be released to the JVM afterwards. A
  // null String returns early and leaves `null_` set, which keeps it apart from an empty one: that
  // gives a pointer to "".
  JavaText(JNIEnv* env, jstring s) {
    if (s == nullptr) return;
    const jsize n = env->GetStringLength(s);
    text_.resize(static_cast<size_t>(n));
    env->GetStringRegion(s, 0, n, reinterpret_cast<jchar*>(text_.data()));
    null_ = false;
  }
  // The pointer lives as long as this object. In `JavaText(env, name).get()` as an argument, the
  // temporary lasts until the whole call expression ends, so the logger may read it during the
  // call but must not keep it.
  const WCHAR* get() const { return null_ ? nullptr : text_.c_str(); }

 private:
  std::u16string text_;
  bool null_ = true;
};

// A String[] as a one-dimension array of system strings, destroyed after the call.
class JavaStrings {
 public:
  // A null array becomes an array of no elements, so the logger sees the same as for an empty
  // String[]. When the array cannot be created, the variant is left as it was made.
  JavaStrings(JNIEnv* env, jobjectArray array) {
    const jsize n = array != nullptr ? env->GetArrayLength(array) : 0;
    SAFEARRAY* a = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(n));
    if (a == nullptr) return;
    // The elements are written straight into the array's storage, which nothing else can see yet.
    // Each string stored there belongs to the array and is freed with it.
    BSTR* elements = static_cast<BSTR*>(a->pvData);
    for (jsize i = 0; i < n; ++i) {
      auto s = static_cast<jstring>(env->GetObjectArrayElement(array, i));
      JavaText text(env, s);
      // A null element stays a null BSTR, which by convention means an empty string.
      elements[i] = text.get() != nullptr ? SysAllocString(text.get()) : nullptr;
      // Each element fetched takes a local reference, and the JVM promises room for only 16 unless
      // asked for more. Dropping it here keeps a long array from using them up.
      if (s != nullptr) env->DeleteLocalRef(s);
    }
    // From here the variant owns the array; the type tag tells its cleanup to destroy the array
    // with its strings.
    variant_->vt = VT_ARRAY | VT_BSTR;
    variant_->parray = a;
  }
  const VARIANT& get() const { return *variant_; }

 private:
  zy::UniqueVariant variant_;
};

// A null text comes back to Java as an empty String, never as null. The length is counted up to
// the terminator, so `text` must be NUL-terminated.
jstring NewJavaString(JNIEnv* env, const WCHAR* text) {
  if (text == nullptr) text = u"";
  return env->NewString(reinterpret_cast<const jchar*>(text), static_cast<jsize>(std::char_traits<WCHAR>::length(text)));
}

// Takes over `s` and frees it on both ways out, after NewString has made its copy. The length
// comes from the BSTR itself, so a NUL inside the text does not cut it short.
jstring TakeBstr(JNIEnv* env, BSTR s) {
  const zy::UniqueBstr owned(s);
  if (s == nullptr) return NewJavaString(env, u"");
  return env->NewString(reinterpret_cast<const jchar*>(s), static_cast<jsize>(SysStringLen(s)));
}

// jboolean is one unsigned byte, so JNI_TRUE gives 1 and JNI_FALSE 0.
BOOL Bool(jboolean b) { return static_cast<BOOL>(b & 0xFF); }

}  // namespace

extern "C" {

// The logger's result code is not passed to Java. The handle starts as QE_DIAG_HANDLE_UNKNOWN,
// which is what Java gets if the logger sets no other.
JNIEXPORT jint JNICALL QE_JNI(GetDiagnosticHandle)(JNIEnv* env, jobject, jstring name) {
  LONG handle = QE_DIAG_HANDLE_UNKNOWN;
  g_QeLogger.GetDiagnosticHandle(JavaText(env, name).get(), &handle, FALSE);
  return handle;
}
JNIEXPORT jint JNICALL QE_JNI(IsDiagnosticFlagEnabled)(JNIEnv*, jobject, jint handle, jint flag) {
  return g_QeLogger.IsDiagnosticFlagEnabled(handle, flag);
}

// Shared by the three event exports, which differ only in `type`. The converted source and strings
// are locals, so they outlast the logger's call.
static jint LogEvent(JNIEnv* env, LONG type, jstring source, jint category, jint eventId, jobjectArray strings) {
  JavaText text(env, source);
  JavaStrings array(env, strings);
  return g_QeLogger.LogApplicationEvent(type, text.get(), category, eventId, array.get());
}
JNIEXPORT jint JNICALL QE_JNI(LogInfoEvent)(JNIEnv* env, jobject, jstring source, jint category, jint eventId,
                                            jobjectArray strings) {
  // The types are the Windows event log's values: 4 is information, 2 a warning and 1 an error.
  return LogEvent(env, 4, source, category, eventId, strings);
}
JNIEXPORT jint JNICALL QE_JNI(LogWarningEvent)(JNIEnv* env, jobject, jstring source, jint category, jint eventId,
                                               jobjectArray strings) {
  return LogEvent(env, 2, source, category, eventId, strings);
}
JNIEXPORT jint JNICALL QE_JNI(LogErrorEvent)(JNIEnv* env, jobject, jstring source, jint category, jint eventId,
                                             jobjectArray strings) {
  return LogEvent(env, 1, source, category, eventId, strings);
}

JNIEXPORT jint JNICALL QE_JNI(OpenDiagnosticFile)(JNIEnv* env, jobject, jstring name, jboolean truncate) {
  return g_QeLogger.OpenDiagnosticFile(JavaText(env, name).get(), Bool(truncate));
}
JNIEXPORT jint JNICALL QE_JNI(OpenDataFile)(JNIEnv* env, jobject, jstring name, jboolean truncate) {
  return g_QeLogger.OpenDataFile(JavaText(env, name).get(), Bool(truncate));
}
JNIEXPORT jint JNICALL QE_JNI(CloseDiagnosticFile)(JNIEnv*, jobject) { return g_QeLogger.CloseDiagnosticFile(); }
JNIEXPORT jint JNICALL QE_JNI(CloseDataFile)(JNIEnv*, jobject) { return g_QeLogger.CloseDataFile(); }
JNIEXPORT jint JNICALL QE_JNI(CloseAll)(JNIEnv*, jobject) { return g_QeLogger.CloseAll(); }
JNIEXPORT jint JNICALL QE_JNI(FetchDiagnosticGrid)(JNIEnv*, jobject) {
  // No output is asked for, so Java learns only the result code.
  return g_QeLogger.FetchDiagnosticGrid(nullptr, nullptr);
}
JNIEXPORT jint JNICALL QE_JNI(WriteData)(JNIEnv* env, jobject, jstring source, jint messageId, jobjectArray strings) {
  JavaText text(env, source);
  JavaStrings array(env, strings);
  return g_QeLogger.WriteData(text.get(), messageId, array.get());
}
JNIEXPORT jint JNICALL QE_JNI(WriteDiagnostic)(JNIEnv* env, jobject, jint handle, jint flag, jstring text) {
  return g_QeLogger.WriteDiagnostic(handle, flag, JavaText(env, text).get());
}
JNIEXPORT jint JNICALL QE_JNI(WriteDiagnosticWithContext)(JNIEnv* env, jobject, jint handle, jint flag, jstring text,
                                                          jint threadId, jint ignored, jstring context2) {
  // Two texts are converted, and either may be null on its own. Despite its name, `ignored` is
  // handed on to the logger as the argument after the thread id.
  JavaText message(env, text), second(env, context2);
  return g_QeLogger.WriteDiagnosticWithContext(handle, flag, message.get(), threadId, static_cast<LONG>(ignored),
                                               second.get());
}

JNIEXPORT jint JNICALL QE_JNI(AssociateThreadWithPort)(JNIEnv*, jobject, jint threadId, jint port) {
  return g_QeLogger.AssociateThreadWithPort(threadId, port);
}
JNIEXPORT jint JNICALL QE_JNI(DisassociateThreadWithPort)(JNIEnv*, jobject, jint threadId, jint port) {
  return g_QeLogger.DisassociateThreadWithPort(threadId, port);
}
JNIEXPORT jint JNICALL QE_JNI(SetPortDiags)(JNIEnv*, jobject, jint port, jboolean enabled) {
  return g_QeLogger.SetPortDiags(port, Bool(enabled));
}
JNIEXPORT jint JNICALL QE_JNI(SetThreadDiags)(JNIEnv*, jobject, jint threadId, jboolean enabled) {
  return g_QeLogger.SetThreadDiags(threadId, Bool(enabled));
}
JNIEXPORT jint JNICALL QE_JNI(AssociateThreadWithPortAndGuid)(JNIEnv* env, jobject, jint threadId, jint port,
                                                              jstring guid) {
  // A null `guid` reaches the logger as NULL, not as an empty text.
  return g_QeLogger.AssociateThreadWithPortAndGuid(threadId, static_cast<LONG>(port), JavaText(env, guid).get());
}
JNIEXPORT jint JNICALL QE_JNI(DisassociateThread)(JNIEnv*, jobject, jint threadId) {
  return g_QeLogger.DisassociateThread(threadId);
}

// Java has no unsigned int, so a negative count arrives as a huge one: -1 becomes the largest
// ULONG.
JNIEXPORT jint JNICALL QE_JNI(StartHiddenTrace)(JNIEnv*, jobject, jint maxLines) {
  return g_QeLogger.StartHiddenTrace(static_cast<ULONG>(maxLines));
}
JNIEXPORT jint JNICALL QE_JNI(CommitHiddenTrace)(JNIEnv*, jobject) { return g_QeLogger.CommitHiddenTrace(); }
JNIEXPORT jint JNICALL QE_JNI(ClearHiddenTrace)(JNIEnv*, jobject) { return g_QeLogger.ClearHiddenTrace(); }
JNIEXPORT jint JNICALL QE_JNI(StopHiddenTrace)(JNIEnv*, jobject) { return g_QeLogger.StopHiddenTrace(); }
JNIEXPORT jint JNICALL QE_JNI(RecycleDiagFile)(JNIEnv*, jobject, jboolean recycle) {
  return g_QeLogger.RecycleDiagFile(Bool(recycle));
}

JNIEXPORT jint JNICALL QE_JNI(SetAppName)(JNIEnv* env, jobject, jstring name) {
  return g_QeLogger.SetAppName(JavaText(env, name).get());
}
JNIEXPORT jint JNICALL QE_JNI(SetOutputPath)(JNIEnv* env, jobject, jstring path) {
  return g_QeLogger.SetOutputPath(JavaText(env, path).get());
}
// This and the three getters after it copy the logger's text into a new Java String; where the
// logger has none, Java gets "".
JNIEXPORT jstring JNICALL QE_JNI(CurrentAppName)(JNIEnv* env, jobject) {
  return NewJavaString(env, g_QeLogger.CurrentAppName());
}
JNIEXPORT jstring JNICALL QE_JNI(CurrentOutputPath)(JNIEnv* env, jobject) {
  return NewJavaString(env, g_QeLogger.CurrentOutputPath());
}
JNIEXPORT jstring JNICALL QE_JNI(CurrentDiagnosticFile)(JNIEnv* env, jobject) {
  return NewJavaString(env, g_QeLogger.CurrentDiagnosticFile());
}
JNIEXPORT jstring JNICALL QE_JNI(CurrentDataFile)(JNIEnv* env, jobject) {
  return NewJavaString(env, g_QeLogger.CurrentDataFile());
}

JNIEXPORT jint JNICALL QE_JNI(SetEnabled)(JNIEnv*, jobject, jboolean on) { return g_QeLogger.SetEnabled(Bool(on)); }
JNIEXPORT jint JNICALL QE_JNI(SetFileNamesWithProcessID)(JNIEnv*, jobject, jboolean on) {
  return g_QeLogger.SetFileNamesWithProcessID(Bool(on));
}
JNIEXPORT jint JNICALL QE_JNI(SetHoldOntoPrevDiagFiles)(JNIEnv*, jobject, jboolean on) {
  return g_QeLogger.SetHoldOntoPrevDiagFiles(Bool(on));
}
JNIEXPORT jint JNICALL QE_JNI(SetRecordNewDiagFiles)(JNIEnv*, jobject, jboolean on) {
  return g_QeLogger.SetRecordNewDiagFiles(Bool(on));
}
JNIEXPORT jint JNICALL QE_JNI(SetEventLogOnNewDiagFiles)(JNIEnv*, jobject, jboolean on) {
  return g_QeLogger.SetEventLogOnNewDiagFiles(Bool(on));
}
JNIEXPORT jint JNICALL QE_JNI(SetMaxStatementsPerDiagFile)(JNIEnv*, jobject, jint count) {
  // As with StartHiddenTrace, a negative count turns into a very large one.
  return g_QeLogger.SetMaxStatementsPerDiagFile(static_cast<ULONG>(count));
}
JNIEXPORT jint JNICALL QE_JNI(NumDiagStatements)(JNIEnv*, jobject) {
  // A count above 2147483647 shows up in Java as a negative number.
  return static_cast<jint>(g_QeLogger.NumDiagStatements());
}

JNIEXPORT jint JNICALL QE_JNI(StartBackgroundThread)(JNIEnv*, jobject) { return g_QeLogger.StartBackgroundThread(); }
JNIEXPORT jint JNICALL QE_JNI(StopBackgroundThread)(JNIEnv*, jobject) { return g_QeLogger.StopBackgroundThread(); }
// Unlike the other exports, this one has no result to give back.
JNIEXPORT void JNICALL QE_JNI(TickleBackgroundThread)(JNIEnv*, jobject) { g_QeLogger.TickleBackgroundThread(); }
JNIEXPORT jint JNICALL QE_JNI(IsDiskFull)(JNIEnv*, jobject) { return g_QeLogger.IsDiskFull(); }
JNIEXPORT jint JNICALL QE_JNI(IsDiagLoggingSuspended)(JNIEnv*, jobject) { return g_QeLogger.IsDiagLoggingSuspended(); }

JNIEXPORT jstring JNICALL QE_JNI(FormatLine)(JNIEnv* env, jobject, jstring line) {
  // `out` starts as null, so if the logger produces no text, TakeBstr returns "" to Java. The
  // result code is dropped, and Java cannot tell a failure from an empty line.
  BSTR out = nullptr;
  g_QeLogger.FormatLine(JavaText(env, line).get(), &out);
  return TakeBstr(env, out);
}
// A message id with its top bit set is negative in Java, and the cast restores its bits:
// -1073741823 becomes 0xC0000001. Null `arguments` are passed as an empty array, a null
// `moduleName` as NULL.
JNIEXPORT jstring JNICALL QE_JNI(FormatResourceMessage)(JNIEnv* env, jobject, jstring moduleName, jint messageId,
                                                        jobjectArray arguments) {
  JavaText module(env, moduleName);
  JavaStrings array(env, arguments);
  BSTR out = nullptr;
  g_QeLogger.FormatResourceMessage(module.get(), static_cast<ULONG>(messageId), array.get(), &out);
  return TakeBstr(env, out);
}

}  // extern "C"
