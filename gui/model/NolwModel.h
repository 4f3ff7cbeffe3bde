// NolwModel.h - the job list program's logic without window code (library nolw_model).
//
// What it holds: the command-line parser that serves the program's start and every hand-over
// from a second instance (CommandLine.h), the hand-over message codec (HandOver.h) and the
// single-instance lock with its local socket (SingleInstance.h).
//
// What it may call: the platform layer (text conversions, files) and the C library. It never
// includes Qt; the program's views (the main frame, the job list) are built on it.
#pragma once

#include "CommandLine.h"
#include "HandOver.h"
#include "SingleInstance.h"
