// The upgrade window's port (qckstart/screen.h) under the names the
// front-ends here use: each of them implements qckstart::Screen.
#pragma once

#include "qckstart/screen.h"

namespace ui {

using qckstart::AfterFailure;
using qckstart::ButtonDesc;
using qckstart::Control;
using qckstart::ControlName;
using qckstart::DescribeFailure;
using qckstart::DescribeProgress;
using qckstart::DescribeRunEnd;
using qckstart::DialogDesc;
using qckstart::EventTarget;
using qckstart::Failure;
using qckstart::FindButton;
using qckstart::FindLabel;
using qckstart::LabelDesc;
using qckstart::MenuBar;
using qckstart::MenuPad;
using qckstart::PauseEnd;
using qckstart::Progress;
using qckstart::RunReport;
using qckstart::Screen;
using qckstart::WithThousands;

}  // namespace ui
