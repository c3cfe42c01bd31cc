#pragma once
// Function calls and market-data queries of a Client. A call sends a generated program that
// applies the settings and returns the function applied to the positional arguments (sent
// beside it as "Paras"); a query is a call of a generated select function.
#include <pybind11/pybind11.h>

#include <memory>
#include <string>

#include "client/client.h"
#include "python/batch.h"
#include "python/client_binding.h"
#include "python/client_requests.h"
#include "python/result_value.h"

namespace pyzol {

namespace py = pybind11;

// Builds the call's program and request table and sends it; the effect is in ctx (refused with
// -2 "args type error." when a positional argument does not convert). Raises for a name that
// is not a function name and for keyword values of the wrong kind, before anything is sent.
// GIL held.
void CallImpl(Client& client, RequestContext& ctx, const std::string& name, const py::tuple& args,
              const py::dict& kwargs, const ResultCallback& callback);
std::unique_ptr<VqResultValue> Call(Client& client, const std::string& name, const py::tuple& args,
                                    const py::dict& kwargs);

// What a query hands to the call path: a fresh function name, the bounds and stocks as the
// positional arguments, and the keywords with the generated function as "code".
struct QueryCall {
  std::string name;
  py::tuple args;
  py::dict kwargs;
};

struct QueryArgs {
  py::object stock, cycle, begin_time, end_time;
  int rate = 0;
  py::object rateday, precision, viewpoint;
  std::string service;
  int timeout = 0;
  py::object fields;
};

QueryCall BuildQuery(const QueryArgs& q);
// A query result as a DataFrame indexed by "date".
void MarkForDataFrame(VqResultValue& r);
std::unique_ptr<VqResultValue> Query(Client& client, const QueryArgs& q);

// The batch's form of the call builder (no time-out, no background run): [1, task] or [2, task]
// when queued (Batch::AddTask), [0, "not login."] or [0, "args type error."] when not.
py::list BatchCallImpl(VqBatch& batch, Client* client, const std::string& name, const py::tuple& args,
                       const py::dict& kwargs, int is_query, const std::string& key);

// call, async_call, query and async_query on the Python class.
void BindClientCalls(ClientClass& cls);
// call and query of a Batch.
void BindBatchCalls(BatchClass& cls);

}  // namespace pyzol
