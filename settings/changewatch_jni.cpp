// The Java-host exports of the change-event client (class com.quorvel.orvane.dbevent.Changewatch).
// A watch runs on the host thread that calls it: it connects a subscriber, registers the event types
// (always with Connection_Shutdown, which makes it reconnect), and calls the host's callback object
// once per event until DbEventStop sets the process-wide stop flag.
#include <jni.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <set>
#include <string>

#include "com_quorvel_orvane_dbevent_Changewatch.h"
#include "platform/os/process.h"
#include "settings/changewatch.h"
#include "settings/chw_settings.h"
#include "settings/chw_trace.h"
#include "settings/msg_queue.h"

using chw::kTraceEntry;
using chw::kTraceError;
using chw::kTraceProgress;

namespace {

// Shared by the watches of the process: DbEventStop raises it, and each loop reads it between
// steps and inside its retry pause, so one stop ends them together.
std::atomic<bool> g_stop{false};
// Number of watches past their argument checks and still looping. Each way out of the loop has to
// lower it, or DbEventStop would sit out its full wait.
std::atomic<long> g_active{0};

// Prints and clears a pending Java exception. JNI forbids most calls while one is pending, so this
// follows each call that can throw; the caller then judges failure by the null it got back.
void EnsureExceptionHandled(JNIEnv* env) {
  if (env->ExceptionCheck()) {
    env->ExceptionDescribe();
    env->ExceptionClear();
  }
}

// Looks up both callback methods, whichever one the watch will use, so a callback object lacking
// either is refused before a connection is made.
HRESULT GetCallbackMethods(JNIEnv* env, jobject callback, jmethodID& id, jmethodID& fullId) {
  chw::Scope scope(kTraceEntry, "GetCallbackMethods");
  jclass cls = env->GetObjectClass(callback);
  EnsureExceptionHandled(env);
  if (cls == nullptr) {
    CHW_LINE(kTraceError, u"ERROR getting callback object class : %s (%d)");
    return scope.Result(E_INVALIDARG);
  }
  id = env->GetMethodID(cls, "eventCallback", "(III)I");
  EnsureExceptionHandled(env);
  // Three ints, then seven strings: the order and number must match the arguments WatchThreadProc
  // passes to CallIntMethod, since nothing checks them at compile time.
  fullId = env->GetMethodID(cls, "eventFullInfoCallback",
                            "(IIILjava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;"
                            "Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)I");
  EnsureExceptionHandled(env);
  // The method ids outlive this reference: they hold as long as the class stays loaded, and the
  // callback object keeps it loaded.
  env->DeleteLocalRef(cls);
  if (id == nullptr || fullId == nullptr) {
    CHW_LINE(kTraceError, u"ERROR getting id of eventCallback method : %s (%d)");
    return scope.Result(E_INVALIDARG);
  }
  return scope.Result(S_OK);
}

HRESULT GetEventIds(JNIEnv* env, jintArray array, std::set<int>& events) {
  chw::Scope scope(kTraceEntry, "GetEventIds");
  if (env == nullptr || array == nullptr) return scope.Result(E_INVALIDARG);
  jsize length = env->GetArrayLength(array);
  EnsureExceptionHandled(env);
  if (length <= 0) {
    CHW_LINE(kTraceError, u"ERROR Invalid number of events to watch [%d] : %s (%d)", static_cast<int>(length));
    return scope.Result(E_INVALIDARG);
  }
  jint* elements = env->GetIntArrayElements(array, nullptr);
  EnsureExceptionHandled(env);
  if (elements == nullptr) {
    CHW_LINE(kTraceError, u"ERROR getting event array : %s (%d)");
    return scope.Result(E_INVALIDARG);
  }
  // The set drops repeats and sorts, so an array of 5, 3, 5 leads to two registrations, 3 and then
  // 5.
  for (jsize i = 0; i < length; ++i) events.insert(elements[i]);
  // JNI_ABORT frees the elements without copying them back; they were only read, so the Java array
  // needs no update.
  env->ReleaseIntArrayElements(array, elements, JNI_ABORT);
  EnsureExceptionHandled(env);
  return scope.Result(S_OK);
}

// A null Java string and a failed conversion both come back as empty text, which WatchThreadProc
// later hands to Connect as a null pointer.
std::string GetCharString(JNIEnv* env, jstring string) {
  if (string == nullptr) return {};
  const char* chars = env->GetStringUTFChars(string, nullptr);
  EnsureExceptionHandled(env);
  if (chars == nullptr) return {};
  std::string text(chars);
  env->ReleaseStringUTFChars(string, chars);
  return text;
}

jstring NewString(JNIEnv* env, const char* text) {
  jstring s = env->NewStringUTF(text);
  EnsureExceptionHandled(env);
  if (s == nullptr) CHW_LINE(kTraceError, u"Out of memory creating Java string : %s (%d)");
  return s;
}

// A data part as text: at most 255 of its bytes, ending at the first NUL.
jstring NewDataString(JNIEnv* env, const unsigned char* data, uint32_t length) {
  char copy[256] = {};
  // The copy stops at 255 so that the zeroed last byte remains as terminator: a 300-byte part
  // gives 255 bytes of text, a 10-byte part is followed by zeros.
  std::memcpy(copy, data, length < 255 ? length : 255);
  return NewString(env, copy);
}

// Runs on the calling thread until stopped. Bad arguments return before the watch is counted.
// After that the loop has two states: not connected, where it connects and registers each event
// type, and connected, where it waits for one event and calls the host. A shutdown event or a
// failed registration leads back to the first state.
HRESULT WatchThreadProc(JNIEnv* env, jclass caller, jstring host, jint port, jstring user, jstring password,
                        jintArray eventArray, jobjectArray configPaths, jobject callback, jboolean fullInfo,
                        bool returnOnFailure) {
  // Clears the flag left by an earlier DbEventStop; otherwise the loop below would end before its
  // first connect.
  g_stop.store(false);
  if (env == nullptr || caller == nullptr) {
    CHW_LINE(kTraceError, u"JNI args corrupted : %s (%d)");
    return E_INVALIDARG;
  }
  if (callback == nullptr) {
    CHW_LINE(kTraceError, u"ERROR %s required : %s (%d)", u"Callback interface");
    return E_INVALIDARG;
  }
  if (eventArray == nullptr && configPaths == nullptr) {
    CHW_LINE(kTraceError, u"ERROR %s required : %s (%d)", u"Array of events or config paths to watch");
    return E_INVALIDARG;
  }
  jmethodID eventCallback = nullptr, fullCallback = nullptr;
  HRESULT hr = GetCallbackMethods(env, callback, eventCallback, fullCallback);
  if (FAILED(hr)) return hr;
  std::set<int> events;
  if (eventArray != nullptr) {
    hr = GetEventIds(env, eventArray, events);
    if (FAILED(hr)) return hr;
  }
  // Noted before the insert below, after which the set contains the shutdown event whether or not
  // the host asked for it.
  const bool wantsShutdown = events.count(OrvaneDynDb::eDbEvent_Connection_Shutdown) != 0;
  events.insert(OrvaneDynDb::eDbEvent_Connection_Shutdown);

  std::string hostText = GetCharString(env, host), userText = GetCharString(env, user),
              passwordText = GetCharString(env, password);
  // Zero or a negative port from Java selects the default, so both 0 and -1 connect to 33187.
  const unsigned short portNumber = port < 1 ? kDbEventDefaultPort : static_cast<unsigned short>(port);
  const DWORD retryMs = chw::ReadTimings().watchRetryMs;
  CChangewatch* watch = new CChangewatch();
  // A null check works here because the class has its own operator new that does not throw. The
  // watch is not counted yet, so there is nothing to undo.
  if (watch == nullptr) return E_OUTOFMEMORY;
  CDbEventBlock block;
  g_active.fetch_add(1);
  CHW_LINE(kTraceProgress, u"Entering loop : %s (%d)");
  bool connected = false;
  // Connect takes null for a text that was not given, so an empty string is passed as null rather
  // than as a pointer to an empty one.
  auto text = [](std::string& s) { return s.empty() ? nullptr : s.data(); };
  while (!g_stop.load()) {
    try {
      if (!connected) {
        CHW_LINE(kTraceProgress, u"Connecting to %S on port %d with user %S : %s (%d)", hostText.c_str(),
                 static_cast<int>(portNumber), userText.c_str());
        hr = watch->Connect(text(hostText), portNumber, text(userText), text(passwordText));
        if (SUCCEEDED(hr)) {
          chw::Line(kTraceProgress, u"Connect returned 0x%08.8x", static_cast<uint32_t>(hr));
          connected = true;
          for (int event : events) {
            CHW_LINE(kTraceProgress, u"Registering for event %d : %s (%d)", event);
            hr = watch->Register(static_cast<OrvaneDynDb::eDbEvent>(event));
            if (FAILED(hr)) {
              CHW_LINE(kTraceError, u"ERROR registering for event %d: 0x%08.8x : %s (%d)", event,
                       static_cast<uint32_t>(hr));
              // One refused registration fails the whole attempt, and hr keeps that code for the
              // caller. On a retry the loop connects again and registers the full set from the
              // start.
              connected = false;
              break;
            }
          }
        } else {
          chw::Line(kTraceError, u"ERROR Connect failed with 0x%08.8x", static_cast<uint32_t>(hr));
        }
        if (!connected) {
          // Holds for later reconnects as well as the first connect: after a shutdown event, a
          // failed attempt ends this kind of watch with the failing code.
          if (returnOnFailure) {
            g_active.fetch_sub(1);
            delete watch;
            return hr;
          }
          // Sleeps in slices so that a stop cuts the pause short. With retryMs at 250 the slices
          // are 100, 100 and 50; the min keeps the last one from overrunning.
          for (DWORD slept = 0; slept < retryMs && !g_stop.load(); slept += 100) {
            Sleep(std::min<DWORD>(100, retryMs - slept));  // DbEventStop is seen within 0.1 s
          }
        }
        // Also taken after a successful connect, so the stop flag is read once more before the
        // first wait for an event.
        continue;
      }
      // The one-second limit is what lets a quiet watch notice the stop flag; a timeout is the
      // normal idle case and keeps the connection.
      hr = watch->GetNextEvent(block, 1000);
      if (hr == RPC_E_TIMEOUT) {
        CHW_LINE(kTraceProgress, u"Timed out waiting for event. Continuing Loop : %s (%d)");
        continue;
      }
      // Compared with S_OK rather than tested with FAILED, because S_FALSE, when another consumer
      // took the event, leaves no event to report either.
      if (hr != S_OK) {
        CHW_LINE(kTraceError, u"GetNextEvent returned 0x%08.8x. Continuing Loop : %s (%d)", static_cast<uint32_t>(hr));
        continue;
      }
      CHW_LINE(kTraceProgress, u"Got event id %d type %d : %s (%d)", block.m_eventId, block.m_eventType);
      if (block.m_eventType == OrvaneDynDb::eDbEvent_Connection_Shutdown) {
        connected = false;
        CHW_LINE(chw::kTraceAlways, u"Got shutdown event - event id %d type %d : %s (%d)", block.m_eventId,
                 block.m_eventType);
        // A shutdown the host did not ask for ends here, unseen by it. One it did ask for goes on
        // to the callback first, and the reconnect follows on the next turn.
        if (!wantsShutdown) continue;
      }
      jint result;
      if (fullInfo) {
        jstring parts[7] = {
            NewString(env, block.m_text1),
            NewString(env, block.m_text2),
            NewString(env, block.m_text3),
            NewDataString(env, block.m_data1, block.m_data1Length),
            NewString(env, block.m_clientName),
            NewDataString(env, block.m_data2, block.m_data2Length),
            NewString(env, block.m_tag),
        };
        result = env->CallIntMethod(callback, fullCallback, static_cast<jint>(block.m_eventId),
                                    static_cast<jint>(block.m_eventType), static_cast<jint>(block.m_parameter),
                                    parts[0], parts[1], parts[2], parts[3], parts[4], parts[5], parts[6]);
        EnsureExceptionHandled(env);
        // Local references are normally freed when a native method returns, but this one stays in
        // its loop. Without the deletes each event would leave up to seven strings behind.
        for (jstring part : parts) {
          if (part != nullptr) env->DeleteLocalRef(part);
        }
      } else {
        result = env->CallIntMethod(callback, eventCallback, static_cast<jint>(block.m_eventId),
                                    static_cast<jint>(block.m_eventType), static_cast<jint>(block.m_parameter));
        EnsureExceptionHandled(env);
      }
      // The callback's return value is only logged; a nonzero result does not end the watch or
      // repeat the event.
      if (result != 0) CHW_LINE(kTraceError, u"Call to Java method returned error %d : %s (%d)", result);
    } catch (...) {
      // Catching inside the loop keeps a C++ exception from crossing into the Java host and lets
      // the watch go on; the nap stops a repeating failure from spinning. The hr shown is the last
      // one stored before the throw.
      CHW_LINE(kTraceError,
               u"ERROR Caught exception!!! Taking a 1 sec nap, then continuing Loop. h=0x%08x: %s (%d)",
               static_cast<uint32_t>(hr));
      Sleep(1000);
    }
  }
  g_active.fetch_sub(1);
  delete watch;  // closes its connection and joins its threads
  return 0;
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_quorvel_orvane_dbevent_Changewatch_DbEventInit(JNIEnv*, jclass) {
  chw::Scope scope(kTraceEntry, "Java_com_quorvel_orvane_dbevent_Changewatch_DbEventInit");
  return scope.Result(S_OK);  // the socket library needs no start-up here
}

// Does not end running watches; that is the work of DbEventStop.
JNIEXPORT jint JNICALL Java_com_quorvel_orvane_dbevent_Changewatch_DbEventTerm(JNIEnv*, jclass) {
  chw::Scope scope(kTraceEntry, "Java_com_quorvel_orvane_dbevent_Changewatch_DbEventTerm");
  return scope.Result(S_OK);
}

JNIEXPORT jint JNICALL Java_com_quorvel_orvane_dbevent_Changewatch_DbEventStop(JNIEnv*, jclass) {
  chw::Scope scope(kTraceEntry, "Java_com_quorvel_orvane_dbevent_Changewatch_DbEventStop");
  g_stop.store(true);
  // Waits at most 300 times 10 ms, about 3 seconds, for the loops to finish. It returns S_OK even
  // if a watch is still busy, for instance in a long callback; the count in the trace line tells.
  for (int i = 0; i < 300 && g_active.load() != 0; ++i) Sleep(10);
  CHW_LINE(kTraceProgress, u"Changewatch_DbEventStop done, active count=%d : %s (%d)",
           static_cast<int>(g_active.load()));
  return scope.Result(S_OK);
}

// Blocks the calling Java thread until DbEventStop or the first failed connect or registration,
// whose code it returns.
JNIEXPORT jint JNICALL Java_com_quorvel_orvane_dbevent_Changewatch_DbEventWatch(
    JNIEnv* env, jclass caller, jstring host, jint port, jstring user, jstring password, jintArray events,
    jobjectArray configPaths, jobject callback, jboolean fullInfo) {
  chw::Scope scope(kTraceEntry, "Java_com_quorvel_orvane_dbevent_Changewatch_DbEventWatch");
  return scope.Result(
      WatchThreadProc(env, caller, host, port, user, password, events, configPaths, callback, fullInfo, true));
}

// Blocks like DbEventWatch, but a failed connect or registration is retried after the WatchRetryMs
// pause. Bad arguments still return at once.
JNIEXPORT jint JNICALL Java_com_quorvel_orvane_dbevent_Changewatch_DbEventWatchWithWait(
    JNIEnv* env, jclass caller, jstring host, jint port, jstring user, jstring password, jintArray events,
    jobjectArray configPaths, jobject callback, jboolean fullInfo) {
  chw::Scope scope(kTraceEntry, "Java_com_quorvel_orvane_dbevent_Changewatch_DbEventWatchWithWait");
  return scope.Result(
      WatchThreadProc(env, caller, host, port, user, password, events, configPaths, callback, fullInfo, false));
}

}  // extern "C"
