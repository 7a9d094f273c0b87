/* What crosses the boundary between the streaming plug-in and the program that loads it.
 * Shared by the plug-in and every host; plain C so any host can include it. */
#ifndef RELAYCAST_HOST_ABI_H
#define RELAYCAST_HOST_ABI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Requests to the host: message number and the wParam values it understands. */
enum {
  RELAYCAST_HOST_MESSAGE = 45762,
  RELAYCAST_HOST_CHECK = 4120,          /* lParam 0; an answer above 769 accepts the plug-in */
  RELAYCAST_HOST_ADD_FILTER = 282884,   /* lParam: address of a RelaycastFilterRequest */
  RELAYCAST_HOST_REMOVE_FILTERS = 282885 /* lParam: address of a request with PID 8191 */
};
#define RELAYCAST_HOST_CHECK_THRESHOLD 769

/* Event codes the host passes to EventMsg. */
enum {
  RELAYCAST_EVENT_STOP = 0,        /* destroy the writer */
  RELAYCAST_EVENT_START = 3,       /* create the writer */
  RELAYCAST_EVENT_UNTUNE = 998,    /* the service is going away: drop the filters */
  RELAYCAST_EVENT_TUNE = 999       /* data: address of the 52-byte tuner record */
};
#define RELAYCAST_TUNER_RECORD_SIZE 52

/* The registered window message any program sends to control the stream. */
#define RELAYCAST_MESSAGE_NAME "Relaycast Telarion"
enum {
  RELAYCAST_SET_PORT = 1025,    /* lParam: TCP port, used from the next start */
  RELAYCAST_SET_AC3 = 1026,     /* lParam > 0: write AC-3 streams with their registration entry */
  RELAYCAST_SET_ACTIVE = 1027   /* lParam > 0: start serving, else stop */
};

/* A host window handle is the address of this record; the plug-in reaches the host's
 * SendMessage through it. The call is synchronous: the record passed by address in lParam
 * needs to live only for its duration. */
typedef struct RelaycastHostWindow RelaycastHostWindow;
struct RelaycastHostWindow {
  intptr_t (*SendMessage)(RelaycastHostWindow* window, uint32_t message, uintptr_t wparam, intptr_t lparam);
};

/* Called by the host with one 188-byte packet of a requested PID; returns 1. */
typedef uint8_t (*RelaycastPacketCallback)(const uint8_t* packet);

/* Field order of the original 8-byte record, with the callback widened to a pointer. */
#pragma pack(push, 1)
typedef struct {
  uint16_t Pid;
  RelaycastPacketCallback Callback;
  uint8_t Zero;
  uint8_t Unused;
} RelaycastFilterRequest;
#pragma pack(pop)

/* The exports, looked up by name. */
typedef const char* (*RelaycastTextFunction)(void);          /* PluginName, Version, LibTyp, Copyright */
typedef void (*RelaycastSetMenuHandleFunction)(uintptr_t menu);
typedef void (*RelaycastSetAppHandleFunction)(uintptr_t window, uint32_t unused);
typedef int32_t (*RelaycastEventMsgFunction)(int32_t code, void* data);

#ifdef __cplusplus
}
#endif

#endif
