// The agent relay: the plain agent in the product's folder starts (or reuses) its
// transient X_ copy and hands it the switches of its command line.
#pragma once
#include "support/Outcome.h"

TRunOutcome CreateAndRun_X_Exe();
TRunOutcome HandleParamOK(bool xExeWasRunning);
