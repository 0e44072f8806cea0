// ferrow_http.so: GET requests for the extension library, which loads it on first use.
#include "explorer/media/http_get.h"

extern "C" __attribute__((visibility("default"))) HttpGetFunction FerrowHttpGet() { return HttpGet; }
