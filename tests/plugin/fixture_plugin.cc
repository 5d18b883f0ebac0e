// A stand-in plugin for the console host's own tests: each export answers
// with something the host has to show exactly. Built as the normal fixture
// (the Windows API convention), as one whose exports are caller-pops
// (FIXTURE_CDECL: the stack check must catch it) and as one without Ring
// (FIXTURE_WITHOUT_RING: the host must refuse it). The build defines
// FIXTURE_EXPORT.
#include <cstdint>

#ifdef FIXTURE_CDECL
#define FIXTURE_CALL
#else
#define FIXTURE_CALL OS_STDCALL
#endif
#define FIXTURE_API extern "C" FIXTURE_EXPORT

namespace {

using Log = int32_t(OS_STDCALL*)(intptr_t, const char*);
using Set = int32_t(OS_STDCALL*)(intptr_t, const char*, const char*);
using Clear = int32_t(OS_STDCALL*)(intptr_t, const char*);

// Host thread only.
intptr_t context = 0;
Log hostLog = nullptr;
Set set = nullptr;
Clear clear = nullptr;

}  // namespace

FIXTURE_API void FIXTURE_CALL GetPhoneInterfaceDescription(int32_t* d) {
  d[0] = 1, d[1] = 0;
}

FIXTURE_API void FIXTURE_CALL SetCallbacks(intptr_t c, Log l, void*, void*) {
  context = c;
  hostLog = l;
  if (hostLog != nullptr) hostLog(context, "fixture loaded\n");
  if (hostLog != nullptr) hostLog(context, "a\r\nb\x01\\c\x7f");
}

FIXTURE_API void FIXTURE_CALL GetPhoneCapabilities(void** record) {
  static uint32_t capabilities[2] = {0, 0};
  *record = capabilities;
}

FIXTURE_API int32_t FIXTURE_CALL ShowSettings(void*) {
  return 1;
}

FIXTURE_API int32_t FIXTURE_CALL Connect() {
  if (set != nullptr) set(context, "fixtureState", "129");
  if (set != nullptr) set(context, "fixtureState", "abc");
  if (set != nullptr) set(context, "fixtureInput3", "1");
  if (set != nullptr) set(context, "fixtureConn", "1");
  if (clear != nullptr) clear(context, "fixtureState");
  return 7;
}

FIXTURE_API int32_t FIXTURE_CALL Disconnect() {
  return 3;
}
FIXTURE_API int32_t FIXTURE_CALL GetPhoneSettings(int32_t* s) {
  return s[0] = 1, 0;
}
FIXTURE_API int32_t FIXTURE_CALL SavePhoneSettings(int32_t*) {
  return 0;
}
FIXTURE_API int32_t FIXTURE_CALL SetRegistrationState(int32_t) {
  return 0;
}
FIXTURE_API int32_t FIXTURE_CALL SetCallState(int32_t, int32_t) {
  return 0;
}
#ifndef FIXTURE_WITHOUT_RING
FIXTURE_API int32_t FIXTURE_CALL Ring(int32_t) {
  return 0;
}
#endif
FIXTURE_API void FIXTURE_CALL SetPagingTxCallback(void*) {}
FIXTURE_API int32_t FIXTURE_CALL SetPagingTxState(int32_t) {
  return 0;
}
FIXTURE_API void FIXTURE_CALL SetClearDialCallback(void*) {}
FIXTURE_API void FIXTURE_CALL SetSetVariableCallback(Set s) {
  set = s;
}
FIXTURE_API void FIXTURE_CALL SetClearVariableCallback(Clear c) {
  clear = c;
}
