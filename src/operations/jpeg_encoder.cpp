/*
 * Compresses an RGB image in memory with a TurboJPEG handle made for each call, so calls share no
 * state.
 */
#include "operations/jpeg_encoder.h"

#include <turbojpeg.h>

#include "operations/operations.h"

namespace sheafly {

std::vector<unsigned char> encode_jpeg(const unsigned char* rgb, int width, int height, int quality) {
  tjhandle handle = tjInitCompress();
  if (!handle) throw OperationError("cannot start the JPEG encoder");
  unsigned char* out = nullptr;
  unsigned long out_size = 0;
  const int status = tjCompress2(handle, rgb, width, width * 3, height, TJPF_RGB, &out, &out_size,
                                 TJSAMP_420, quality, 0);
  // Copied before tjDestroy, because the text belongs to the handle.
  std::string message = status != 0 ? tjGetErrorStr2(handle) : "";
  tjDestroy(handle);
  if (status != 0) {
    // TurboJPEG allocates the output itself, as out starts null, so tjFree must release it on both
    // paths.
    tjFree(out);
    throw OperationError(message);
  }
  std::vector<unsigned char> jpeg(out, out + out_size);
  tjFree(out);
  return jpeg;
}

}  // namespace sheafly
