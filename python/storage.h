#pragma once
// Data items the server keeps per user under a type code and a key: list, download, upload and
// remove. Every answer is a list whose first element is a code. None of them logs in: without a
// logged-in connection they answer [-1, "not login"] at once.
//
// The request bodies and the reply decoders are shared by the blocking forms here and the
// asynchronous ones; a decoder needs the GIL.
#include <pybind11/pybind11.h>

#include <string>

#include "client/client.h"
#include "client/result.h"
#include "python/client_binding.h"

namespace pyzol {

namespace py = pybind11;

// Upload type codes the server keeps for its own items.
bool ReservedStorageType(int type);
// The answer to an upload of a reserved type: [type, "Invalid Type(Reserved for System Type)!"].
py::list ReservedTypeAnswer(int type);

enum : int { kKindDownload = 257, kKindUpload = 258, kKindList = 259, kKindRemove = 262 };

// Request bodies. A body the encoder cannot make raises RuntimeError "Unable encode to stream!".
// GIL either way.
std::string ListBody(int type);
std::string DownloadBody(int type, const std::string& key, int crc);
// GIL held on entry: the data is converted first (a conversion error is raised), then the GIL
// is released for encoding.
std::string UploadBody(int type, const std::string& key, py::handle data);
std::string RemoveBody(int type, const std::string& key);

// Reply decoders (GIL held).
py::list HandleDownloadList(const Result& reply);
py::list HandleDownload(const Result& reply);
py::list HandleUpload(const Result& reply);
py::list HandleRemove(const Result& reply);

py::list DownloadList(Client& client, int type, int timeout);
py::list Download(Client& client, int type, const std::string& key, int crc, int timeout);
py::list Upload(Client& client, int type, const std::string& key, py::handle data, int timeout);
py::list Remove(Client& client, int type, const std::string& key, int timeout);

class Awaitable;
// The same as awaitables; without a login download_list and download deliver the bare text
// "not login". A non-zero timeout (ms) cancels the request and delivers [-3, "timeout"].
Awaitable* AsyncDownloadList(Client& client, int type, int timeout);
Awaitable* AsyncDownload(Client& client, int type, const std::string& key, int crc, int timeout);
Awaitable* AsyncUpload(Client& client, int type, const std::string& key, py::handle data, int timeout);
Awaitable* AsyncRemove(Client& client, int type, const std::string& key, int timeout);

// download_list, download, upload, remove and their asynchronous forms on the Python class.
void BindStorage(ClientClass& cls);

}  // namespace pyzol
