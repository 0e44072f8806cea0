// ferrow_image.so: image drawing for the extension library, which loads it on first use.
#include "explorer/media/image_steps.h"

extern "C" __attribute__((visibility("default"))) DrawImageFunction FerrowDrawImage() { return DrawImage; }
