#pragma once
// The table generated from the built front end and linked into the program image.
#include "assets/asset_table.h"

namespace corvanta::assets {

// Cheap to call and to copy: the table only refers to read-only data.
AssetTable embedded_asset_table();

}  // namespace corvanta::assets
