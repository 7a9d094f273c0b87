#pragma once
// Moved: the viewer contract has a folder of its own.
#include "viewer-contract/viewer_interfaces.h"
