// The image pass of compress.
#pragma once

#include "operations/operations.h"
#include "operations/pdf/engine.h"

namespace sheafly {

/// Re-encodes as JPEG every image the pages of `doc` use (and codes anew,
/// without loss, the JPEGs it leaves), where that is smaller: photographs at
/// quality 55, graphics only at a quality that leaves their edges clean; the
/// masks the images name are never made lossy. An image that every page shows
/// above 450 ppi is first shrunk to 300 ppi where it is shown largest, with
/// its soft mask. Reports progress up to 0.8
/// (the final write takes the rest), and checks for a stop after each page
/// and each image.
void recompress_images(pdf::Document& doc, JobProgress& progress);

}  // namespace sheafly
