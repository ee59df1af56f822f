// Check-only declarations: the part of libdispatch that the macOS backend
// uses, with its objects as Objective-C objects, as they are under ARC.
// Pointers are non-null unless marked: nullable where the documentation says
// that NULL may come or go.
#pragma once

#include <check_availability.h>
#include <stdint.h>

#import <Foundation/Foundation.h>

#pragma clang assume_nonnull begin

typedef uint64_t dispatch_time_t MACOS_SINCE(10.6);
#define DISPATCH_TIME_NOW (0ull)
#define DISPATCH_TIME_FOREVER (~0ull)
#define DISPATCH_QUEUE_SERIAL nullptr
#define DISPATCH_QUEUE_PRIORITY_DEFAULT 0

typedef void (^dispatch_block_t)(void) MACOS_SINCE(10.6);

MACOS_SINCE(10.6)
@protocol OS_dispatch_object <NSObject>
@end
MACOS_SINCE(10.6)
@protocol OS_dispatch_queue <OS_dispatch_object>
@end
MACOS_SINCE(10.6)
@protocol OS_dispatch_queue_attr <OS_dispatch_object>
@end
MACOS_SINCE(10.6)
@protocol OS_dispatch_source <OS_dispatch_object>
@end
typedef NSObject<OS_dispatch_object>* dispatch_object_t MACOS_SINCE(10.6);
typedef NSObject<OS_dispatch_queue>* dispatch_queue_t MACOS_SINCE(10.6);
typedef NSObject<OS_dispatch_queue_attr>* dispatch_queue_attr_t MACOS_SINCE(10.6);
typedef NSObject<OS_dispatch_source>* dispatch_source_t MACOS_SINCE(10.6);

#ifdef __cplusplus
extern "C" {
#endif

typedef const struct dispatch_source_type_s* dispatch_source_type_t MACOS_SINCE(10.6);
extern const dispatch_source_type_t DISPATCH_SOURCE_TYPE_TIMER MACOS_SINCE(10.6);
extern const dispatch_source_type_t DISPATCH_SOURCE_TYPE_SIGNAL MACOS_SINCE(10.6);

dispatch_queue_t dispatch_get_main_queue(void) MACOS_SINCE(10.6);
dispatch_queue_t dispatch_get_global_queue(intptr_t identifier, uintptr_t flags) MACOS_SINCE(10.6);
// The label may be NULL; a NULL attribute (DISPATCH_QUEUE_SERIAL) makes a
// serial queue.
dispatch_queue_t dispatch_queue_create(const char* _Nullable label,
                                       dispatch_queue_attr_t _Nullable attr) MACOS_SINCE(10.6);
void dispatch_async(dispatch_queue_t queue, dispatch_block_t block) MACOS_SINCE(10.6);
void dispatch_after(dispatch_time_t when, dispatch_queue_t queue, dispatch_block_t block)
    MACOS_SINCE(10.6);
dispatch_time_t dispatch_time(dispatch_time_t when, int64_t delta) MACOS_SINCE(10.6);

// NULL when the source could not be made; a NULL queue delivers on a global
// queue.
dispatch_source_t _Nullable dispatch_source_create(dispatch_source_type_t type, uintptr_t handle,
                                                   uintptr_t mask, dispatch_queue_t _Nullable queue)
    MACOS_SINCE(10.6);
void dispatch_source_set_timer(dispatch_source_t source, dispatch_time_t start, uint64_t interval,
                               uint64_t leeway) MACOS_SINCE(10.6);
void dispatch_source_set_event_handler(dispatch_source_t source, dispatch_block_t _Nullable handler)
    MACOS_SINCE(10.6);
void dispatch_source_cancel(dispatch_source_t source) MACOS_SINCE(10.6);
void dispatch_resume(dispatch_object_t object) MACOS_SINCE(10.6);

#ifdef __cplusplus
}
#endif

#pragma clang assume_nonnull end
