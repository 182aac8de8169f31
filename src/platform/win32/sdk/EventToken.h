// WebView2.h includes "EventToken.h"; MinGW-w64 ships that header in lower case.
#pragma once
#include <eventtoken.h>
