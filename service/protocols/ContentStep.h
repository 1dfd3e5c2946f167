// The content step that PIX, BM, UFP and CSP share. Like every front end, they ask the
// decision service registered for all of them (klv::service::RegisteredDecisions,
// service/decision/RequestDecisions.h).
#pragma once

#include <string>

#include "service/decision/RequestDecisions.h"

namespace klv::service {

// The content step of PIX, BM, UFP and CSP, for a request the lists let pass: when
// downloads are on (g_bDownloadContent), the URL looks like a text page and, with gated,
// the PIX gate allows it, the page's start is downloaded and judged (with a BM question's
// category flags bmFlags, or null). True when the content blocks it; the block text is
// then in text. clientIp and user may be null.
bool ContentStepBlocks(const char *url, const char *clientIp, const char *user, const char *bmFlags,
                       bool gated, std::string &text);

}  // namespace klv::service
