/*
 * Returns the version text that the FERROW_VERSION_TEXT macro fixes at compile time.
 */
#include "core/util/build_version.h"

namespace core {

const char* BuildVersionText() { return FERROW_VERSION_TEXT; }

}  // namespace core
