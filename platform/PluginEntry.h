// The two entry points a restore plug-in exports, with C linkage.
#pragma once

#include "platform/Framework.h"

extern "C" {
// The host looks these factories up by name, passes a role string, and gets a new object or null.
typedef DistributedVELA::ICoordinator* (*CreateICoordinatorInstanceV1Fn)(const char* role,
                                                                         void* reserved);
typedef DistributedVELA::IController* (*CreateIControllerInstanceV1Fn)(const char* role,
                                                                       void* reserved);
}

// These strings match the function names exported by plugin/library.cpp.
#define CREATE_ICOORDINATOR_INSTANCE_V1 "createICoordinatorInstanceV1"
#define CREATE_ICONTROLLER_INSTANCE_V1 "createIControllerInstanceV1"
