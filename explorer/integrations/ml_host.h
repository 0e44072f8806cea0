/* The media-library host interface the plug-in is written against: the plug-in record the host asks
   for with winampGetMediaLibraryPlugin, the host's library message (the host fills SendMessage in the
   record; it stands in for a window message to the library window) and the structures of the
   messages the plug-in sends. C layout: the host may be a C program. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ML_PLUGIN_VERSION 0x15
#define WM_ML_IPC 0x1400 /* the host's library message */

/* Messages to the plug-in's message procedure. */
#define ML_MSG_TREE_ONCREATEVIEW 0x100 /* param1 tree item id, param2 parent window: answers the view */

/* Library requests (lParam of WM_ML_IPC; wParam the structure). */
#define ML_IPC_ADDTREEITEM 0x0101      /* mlAddTreeItemStruct; the host fills this_id */
#define ML_IPC_SENDTOWINAMP 0x0302     /* mlSendToWinampStruct */
#define ML_TYPE_ITEMRECORDLIST 0

typedef intptr_t (*MlSendMessageProc)(void* window, uint32_t message, intptr_t wparam, intptr_t lparam);

typedef struct {
  int version;
  const char* description;
  int (*init)(void);
  void (*quit)(void);
  intptr_t (*MessageProc)(int message_type, intptr_t param1, intptr_t param2, intptr_t param3);
  void* hwndWinampParent;  /* filled by the host */
  void* hwndLibraryParent; /* filled by the host */
  void* hDllInstance;      /* set by winampGetMediaLibraryPlugin */
  MlSendMessageProc SendMessage; /* filled by the host */
} winampMediaLibraryPlugin;

typedef struct {
  intptr_t parent_id;
  char* title;
  int has_children;
  intptr_t this_id;
} mlAddTreeItemStruct;

typedef struct {
  char* filename;
  char* title;
  char* album;
  char* artist;
  char* comment;
  char* genre;
  int year;
  int track;
  int length;
  char** extended_info;
} itemRecord;

typedef struct {
  itemRecord* Items;
  int Size;
  int Alloc;
} itemRecordList;

typedef struct {
  int type;
  void* data; /* itemRecordList for ML_TYPE_ITEMRECORDLIST */
  int enqueue;
} mlSendToWinampStruct;

/* The view ML_MSG_TREE_ONCREATEVIEW answers. Hosts without the library's window system work it
   through these calls: the list's rows and cells, the status line and the buttons (6005 "Play",
   6006 "Play All", 6007 "Enqueue", 6008 "Enqueue All") over the rows selected with Select. A row or
   column out of range gives the empty text; Destroy ends the view. */
typedef struct MlView MlView;
struct MlView {
  int (*RowCount)(MlView* view);
  const char* (*Cell)(MlView* view, int row, int column);
  /* selects the rows (count 0 clears the selection); rows out of range are dropped */
  void (*Select)(MlView* view, const int* rows, int count);
  const char* (*Status)(MlView* view);
  /* a button; 0 for an unknown one */
  intptr_t (*Command)(MlView* view, int id);
  void (*Destroy)(MlView* view);
};

#ifdef __cplusplus
}
#endif
