// The converter-page fixture, for the robustness tests.
#pragma once

#include "page_test.h"
#include "robust_support.h"
