// The sdsp_ DSP kernel library: everything in one include.
#pragma once

#include "sdsp/alloc.h"
#include "sdsp/biquad.h"
#include "sdsp/convolver.h"
#include "sdsp/dual_rate.h"
#include "sdsp/fft.h"
#include "sdsp/fiir.h"
#include "sdsp/fir.h"
#include "sdsp/gain_delay.h"
#include "sdsp/image_records.h"
#include "sdsp/planning.h"
#include "sdsp/rate_table.h"
#include "sdsp/resample.h"
#include "sdsp/subsampling.h"
#include "sdsp/types.h"
#include "sdsp/vector.h"
#include "sdsp/writer.h"
