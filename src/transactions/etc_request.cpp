/*
 * Turns download values and an IC command code into requests through the shared composer, in the
 * field order of kDownloadRequest and kIcRequest.
 */
#include "transactions/etc_request.h"

#include "message/request.h"

namespace vpos::etc {

QString ComposeDownloadRequest(const DownloadValues &values)
{
    return ComposeRequest(kDownloadRequest,
                          {QString::fromLatin1(kDownloadCode), values.terminal, values.biznum});
}

QString ComposeIcRequest(std::string_view code, const QString &terminal)
{
    return ComposeRequest(kIcRequest,
                          {QString::fromLatin1(code.data(), qsizetype(code.size())), terminal});
}

}  // namespace vpos::etc
