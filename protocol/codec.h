/*
 * Declares the two halves of each exchange with the server: an encoder turns plain C arguments
 * into a stream, and a decoder takes the payload as a pointer and an int length and hands the
 * fields back through its output parameters. Request and reply have separate functions, so a round
 * trip runs through up to four of them. Where a name has several forms, the ones with more
 * parameters carry extra fields such as a version or a date. Execution requests are built
 * differently, as a table object that later calls extend.
 */
#pragma once
// Message bodies of the server protocol: each payload is one table written in
// the ZOL binary stream format. Encoders return a registered TStream (free it
// with ZOL_DelStrm) or null; decoders return 1 or 0. Texts handed out are
// ZOL_Malloc copies (free with ZOL_Free), values are TObjects of the working
// state (free with ZOL_FreeObj). Functions without a state parameter work on
// the calling thread's state from ZOL_GetGlobalL. Texts pass through as given.
#include <string>
#include <vector>

#include "runtime/value/lobject.h"
#include "runtime/value/stream/stream.h"

// ---- helpers ----
char* zolNewStr(const char* s);
bool ZOL_GetStrArrayData(ZOL_State* L, TObject* table, const char* key, TObject** value);
// Takes the hash itself, where ZOL_GetStrArrayData takes the table object that holds one; use this
// form when only the Hash pointer is at hand.
bool ZOL_GetStrHashData(ZOL_State* L, Hash* h, const char* key, TObject** value);
// The last parameter has a default, so calls normally stop at the value.
int ZOL_SetStrArrayData(ZOL_State* L, TObject* target, const char* key, TObject* value, bool unused = false);
void c_zolSetReturnResult(ZOL_State* L, TObject* reply, int errorno, const char* errormsg);
// Reads back the pair that c_zolSetReturnResult puts on a reply. The message is handed out as a
// text of its own, so the caller has to free it separately from the reply object.
int c_zolGetReturnResult(ZOL_State* L, TObject* reply, int* errorno, char** errormsg);
// The option is a single byte: an int argument wraps modulo 256, so 256 arrives here as 0 and 257
// as 1.
unsigned char c_zolSetComputeBitsOption(unsigned char option);
unsigned char c_zolGetComputeBitsOption();

// ---- errors ----
TStream* c_zolEncodeProtocolReturnError(int errorno, const char* errormsg);
// There are two outcomes to check: the return value tells whether the payload could be decoded,
// errorno what the decoded reply reports. A result of 1 together with an error number is therefore
// a well-formed reply.
int c_zolDecodeProtocolReturnError(void* data, int len, int* errorno, char** errormsg);

// ---- login (kind 1) ----
TStream* c_zolEncodeProtocolLoginEx(const char* user, const char* password, double ver);
TStream* c_zolEncodeProtocolLogin(const char* user, const char* password);
// Hands out the version as a third field. A caller that has no variable for it uses
// c_zolDecodeProtocolLogin, which has no such output.
int c_zolDecodeProtocolLoginEx(void* data, int len, char** user, char** password, double* ver);
int c_zolDecodeProtocolLogin(void* data, int len, char** user, char** password);
// The widest login decoder. hasCaptcha is an output apart from the captcha text, so a caller can
// test the flag instead of judging by the text. The login encoders above take no captcha, hinf or
// sinfo argument.
int c_zolDecodeProtocolLoginEx2(void* data, int len, char** user, char** password, double* ver, bool* hasCaptcha,
                                char** captcha, char** hinf, char** sinfo);
// The message is a plain char* here but const in the Ex form, so a string literal or a const text
// needs the Ex form or a writable copy.
TStream* c_zolEncodeProtocolLoginReturn(int errorno, char* errormsg);
TStream* c_zolEncodeProtocolLoginReturnEx(int errorno, const char* errormsg, const char* usercfg);
int c_zolDecodeProtocolLoginReturn(void* data, int len, int* errorno, char** errormsg);
// Adds the user configuration text to what c_zolDecodeProtocolLoginReturn hands out, so there is
// one more text to free.
int c_zolDecodeProtocolLoginReturnEx(void* data, int len, int* errorno, char** errormsg, char** usercfg);

// ---- execution (kinds 513 and 769) ----
TObject* c_zolCreateExecuteFuncObjEx(ZOL_State* L, const char* body);
// The three calls of this group extend an existing request, so c_zolCreateExecuteFuncObjEx has to
// come first, on the same state L. They differ only in the C type of the value. An int ends at
// 2147483647, so 2147483648 has to go through the REAL form.
void c_zolAddExecuteFuncSysParam_INTEx(ZOL_State* L, TObject* request, const char* name, int value);
void c_zolAddExecuteFuncSysParam_REALEx(ZOL_State* L, TObject* request, const char* name, double value);
void c_zolAddExecuteFuncSysParam_SZSTREx(ZOL_State* L, TObject* request, const char* name, const char* value);
// Takes no error number, while the matching decoders hand one out; a failed run cannot be
// expressed through these arguments.
TStream* c_zolEncodeProtocolExecuteFuncReturn(ZOL_State* L, TObject* data, TObject* env, int packed, int digits);
int c_zolDecodeProtocolExecuteFuncReturnEx(ZOL_State* L, void* data, int len, int* errorno, char** errormsg,
                                           TObject** result, TObject** env);
// Has no state parameter, so result and env belong to the calling thread's state and must be freed
// on it. Use the Ex form when the objects are needed in another state.
int c_zolDecodeProtocolExecuteFuncReturn(void* data, int len, int* errorno, char** errormsg, TObject** result,
                                         TObject** env);
// The function the request's code calls (protocol/funcname.h), the code, and
// the source-text form of "sysparam", handed out as three new texts. 1, or 0
// when "body" is no string or the payload no value: then nothing is handed out.
int c_zolDecodeProtocolExecuteFunctionNameFromObjEx(TObject* request, char*& name, char*& body, char*& settings,
                                                    bool unused = false);
// With the scanner of protocol/funcname.h, the code "return user('a').f(1)" gives the name
// "user('a').f", and "return g(2)" gives "g". Code without such a call gives "Unknown", so that
// name is not a sign of failure.
int c_zolDecodeProtocolExecuteFunctionNameEx(void* data, int len, char*& name, char*& body, char*& settings,
                                             bool unused = false);
// Leaves out the settings text, so only name and body have to be freed.
int c_zolDecodeProtocolExecuteFunctionName(void* data, int len, char*& name, char*& body, bool unused = false);

// ---- background runs (kinds 770 and 771) ----
TStream* c_zolEncodeProtocolStopRunningBackgroundFunc(double handle);
// The handle is bound by reference and must be a double variable; an int variable does not compile
// here. A double holds whole numbers exactly up to 2 to the power 53.
int c_zolDecodeProtocolStopRunningBackgroundFunc(void* data, int len, double& handle);
TStream* c_zolEncodeProtocolListRunningBackgroundFuncReturn(int count, double* handles, char** names, int* submitTimes,
                                                            int* elapsedTimes);
// The vectors own their elements, so of the outputs here only the error message needs ZOL_Free.
// Entry i of the four vectors describes the same run.
int c_zolDecodeProtocolListRunningBackgroundFuncReturn(void* data, int len, int* errorno, char** errormsg, int* count,
                                                       std::vector<double>& handles, std::vector<std::string>& names,
                                                       std::vector<int>& submitTimes, std::vector<int>& elapsedTimes);

// ---- stored keys (kinds 257, 258, 259, 262), server time, password change ----
TStream* c_zolEncodeProtocolDownloadKey(int type, int lastmodified, const char* keyname);
// A key is named by type and keyname together, so both outputs are needed to look it up.
int c_zolDecodeProtocolDownloadKey(void* data, int len, int* type, int* lastmodified, char** keyname);
TStream* c_zolEncodeProtocolDownloadKeyReturnEx(int type, int lastmodified, const char* keyname, const void* bytes,
                                                int byteLen, double datetime);
TStream* c_zolEncodeProtocolDownloadKeyReturn(int type, int lastmodified, const char* keyname, const void* bytes,
                                              int byteLen);
// The content comes with its own length because it may hold zero bytes; measure it with byteLen,
// not with strlen.
int c_zolDecodeProtocolDownloadKeyReturnEx(void* data, int len, int* errorno, char** errormsg, int* type,
                                           int* lastmodified, char** keyname, void** bytes, int* byteLen,
                                           double* datetime);
int c_zolDecodeProtocolDownloadKeyReturn(void* data, int len, int* errorno, char** errormsg, int* type,
                                         int* lastmodified, char** keyname, void** bytes, int* byteLen);

TStream* c_zolEncodeProtocolList(int type);
int c_zolDecodeProtocolList(void* data, int len, int* type);
// The three arrays run in parallel: entry i of lastmodified, keys and dates describes one key, so
// each must have at least count entries.
TStream* c_zolEncodeProtocolListReturnEx(int type, int count, int* lastmodified, char** keys, double* dates);
TStream* c_zolEncodeProtocolListReturn(int type, int count, int* lastmodified, char** keys);
// One count covers the three arrays handed out, and the keys are separate texts within theirs.
int c_zolDecodeProtocolListReturnEx(void* data, int len, int* errorno, char** errormsg, int* type, int* count,
                                    int** lastmodified, char*** keys, double** dates);
int c_zolDecodeProtocolListReturn(void* data, int len, int* errorno, char** errormsg, int* type, int* count,
                                  int** lastmodified, char*** keys);

// autoSaveVersion is an int here but comes back as a bool from the decoders, so a value such as 2
// cannot be told from 1 on the other side.
TStream* c_zolEncodeProtocolUploadKeyEx(int type, const char* keyname, const void* bytes, int byteLen,
                                        int autoSaveVersion, double datetime);
// The widest of three upload decoders: Ex2 lacks the old-version outputs, and Ex lacks the date as
// well. hasOldVer is an output apart from oldVer, so that an absent version need not be read out
// of the number.
int c_zolDecodeProtocolUploadKeyEx3(void* data, int len, int* type, char** keyname, void** bytes, int* byteLen,
                                    bool* autosave, double* datetime, int* hasOldVer, int* oldVer);
int c_zolDecodeProtocolUploadKeyEx2(void* data, int len, int* type, char** keyname, void** bytes, int* byteLen,
                                    bool* autosave, double* datetime);
int c_zolDecodeProtocolUploadKeyEx(void* data, int len, int* type, char** keyname, void** bytes, int* byteLen,
                                   bool* autosave);
TStream* c_zolEncodeProtocolUploadKeyReturnEx(int type, int lastmodified, const char* keyname, double datetime);
TStream* c_zolEncodeProtocolUploadKeyReturn(int type, int lastmodified, const char* keyname);
// Extends the upload reply with a conflict flag, content and a message. The upload reply decoders
// below have no outputs for these three.
TStream* c_zolEncodeProtocolUploadKeyReturnEx2(int type, int lastmodified, const char* keyname, double datetime,
                                               bool conflict, const void* bytes, int byteLen, const char* message);
int c_zolDecodeProtocolUploadKeyReturnEx(void* data, int len, int* errorno, char** errormsg, int* type,
                                         int* lastmodified, char** keyname, double* datetime);
int c_zolDecodeProtocolUploadKeyReturn(void* data, int len, int* errorno, char** errormsg, int* type, int* lastmodified,
                                       char** keyname);

TStream* c_zolEncodeProtocolDeleteKey(int type, const char* keyname);
TStream* c_zolEncodeProtocolDeleteKeyReturn(int type, const char* keyname);
int c_zolDecodeProtocolDeleteKey(void* data, int len, int* type, char** keyname);
int c_zolDecodeProtocolDeleteKeyReturn(void* data, int len, int* errorno, char** errormsg, int* type, char** keyname);

// The time travels as text here, unlike the key functions, whose datetime is a double.
TStream* c_zolEncodeProtocolGetSvrTimeReturn(int errorno, const char* errormsg, const char* datetime);
int c_zolDecodeProtocolGetSvrTimeReturn(void* data, int len, int* errorno, char** errormsg, char** datetime);

TStream* c_zolEncodeProtocolChangePasswd(const char* user, const char* password);
int c_zolDecodeProtocolChangePasswd(void* data, int len, char** user, char** password);
TStream* c_zolEncodeProtocolChangePasswdReturn(int errorno, const char* errormsg);
int c_zolDecodeProtocolChangePasswdReturn(void* data, int len, int* errorno, char** errormsg);
