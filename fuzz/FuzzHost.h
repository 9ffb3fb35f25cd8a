// The host as the request fuzz targets see it: a signed-in user, both request addresses, and an
// HTTP transport that answers on the owner thread with the bytes a target gives it.
//
// The transport replaces the platform's (CreateHttpTransport and IsUsableHttpUrl are defined
// here, so the libcurl one is never linked into a fuzz target): the HTTP request service runs as
// it does for the component, but a task ends as soon as the owner thread pumps its messages,
// without the network.
#pragma once

#include <cstddef>

#include "platform/HttpTransport.h"

namespace FuzzHost {

// Signs a user in and points both request addresses at a local name; logging stays off. Once,
// before the first request.
void SetUp();

// The result of the next task started; tasks started with nothing queued fail with
// kUnqueuedErrorCode.
void QueueResult(Platform::HttpTransportResult result);
inline constexpr int kUnqueuedErrorCode = 7;

// Tasks started through the transport so far.
std::size_t StartedTasks();

}  // namespace FuzzHost
