// The operation types of common/operation.h under the programmer's names.
#pragma once
#include "common/operation.h"
#include "programmer/shell/text_table.h"

namespace tolvar::programmer {

using tolvar::AdapterState;
using tolvar::CancelToken;
using tolvar::EventKind;
using tolvar::EventSink;
using tolvar::exitStatusOf;
using tolvar::FunctionSink;
using tolvar::MessageKind;
using tolvar::NullSink;
using tolvar::OperationEvent;
using tolvar::OperationResult;
using tolvar::Outcome;
using tolvar::outcomeName;

}  // namespace tolvar::programmer
