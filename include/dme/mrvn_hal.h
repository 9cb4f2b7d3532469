/*
 * mrvn_hal.h - umbrella over the engine's porting surface, kept so that
 * existing includes keep working.  The rest of the engine reaches the
 * operating system and the host only through these modules; new code
 * includes the header of the module it uses:
 *
 *   dme_host.h             host callback table, device root, property table
 *   mrvn_hal_bridge.h      threads and device facts through the host,
 *                          platform stubs (mrvn_hal_bridge.cpp)
 *   mrvn_hal_http.h        HTTP client over host requests (mrvn_hal_http.cpp)
 *   mrvn_hal_file.h        files, directory search (mrvn_hal_file.cpp)
 *   mrvn_hal_thread.h      threads, mutexes, conditions, semaphores, sleep
 *                          (mrvn_hal_thread.cpp)
 *   mrvn_hal_time.h        calendar time (mrvn_hal_time.cpp)
 *   mrvn_hal_string.h      text helpers (mrvn_hal_string.cpp)
 *   mrvn_hal_dll.h         built-in plugin library table (mrvn_hal_dll.cpp)
 *   mrvn_hal_device_path.h fixed device paths under the device root
 *                          (mrvn_hal_device_path.cpp)
 */
#ifndef MRVN_HAL_H
#define MRVN_HAL_H

#include "dme_host.h"
#include "mrvn_hal_bridge.h"
#include "mrvn_hal_device_path.h"
#include "mrvn_hal_dll.h"
#include "mrvn_hal_file.h"
#include "mrvn_hal_http.h"
#include "mrvn_hal_string.h"
#include "mrvn_hal_thread.h"
#include "mrvn_hal_time.h"

#endif /* MRVN_HAL_H */
