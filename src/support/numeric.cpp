// Out-of-line anchor of the support library; the numeric helpers are constexpr.
#include "support/numeric.hpp"
