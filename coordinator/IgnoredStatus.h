// Platform statuses the coordinator deliberately does not examine: each is marked at its call with
// why a failure there is benign. The stand-in platform's table of tolerated failures gives each
// such call the same reason, and a test holds the two together.
#pragma once

// Runs `call` and yields its status, which at most picks a log line; `why` is a string literal.
#define HANA_STATUS_IGNORED(call, why) (static_cast<void>(sizeof("" why)), (call))

// The reason of every option and property read of the restore task and of the job task record.
#define HANA_READ_KEEPS_START "the value stays at its start"
