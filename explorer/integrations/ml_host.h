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
#define ML_IPC_SKIN_LISTVIEW 0x0500      /* wParam the list's control id: answers the skin's handle */
#define ML_IPC_UNSKIN_LISTVIEW 0x0501    /* wParam that handle */
#define ML_IPC_SKIN_WADLG_GETFUNC 0x0600 /* wParam a skin function's number: answers it, 0 for none */

/* The host's skin functions by number; `dialog` is the view (MlView) they work on. */
#define ML_SKIN_COLOUR 1       /* mlSkinColourProc */
#define ML_SKIN_DIALOG_PROC 2  /* mlSkinDialogProc */
#define ML_SKIN_DRAW_BORDERS 3 /* mlSkinBorderProc */
#define ML_SKIN_RESIZE_INIT 32 /* mlSkinResizeProc */
#define ML_SKIN_RESIZE 33      /* mlSkinResizeProc */
#define ML_BORDER_SUNKEN 0

/* A child control's resize rule: four hexadecimal digits for its left, top, right and bottom edges,
   1 where the edge follows the dialog's right or bottom edge (0x0011 stretches, 0x0101 stays at the
   bottom, 0x1010 stays at the right). */
typedef struct {
  int id;
  int type;
} ChildWndResizeItem;

typedef int (*mlSkinColourProc)(int index); /* 0x00BBGGRR */
typedef intptr_t (*mlSkinDialogProc)(void* dialog, uint32_t message, intptr_t wparam, intptr_t lparam);
/* `borders`: `count` pairs of control id and border kind */
typedef void (*mlSkinBorderProc)(void* dialog, const int* borders, int count);
typedef void (*mlSkinResizeProc)(void* dialog, const ChildWndResizeItem* table, int count);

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
   through these calls: the list's columns, rows, cells and icons, the status line, header clicks and
   the buttons (6005 "Play", 6006 "Play All", 6007 "Enqueue", 6008 "Enqueue All", 6009 "Help") over
   the rows selected with Select. A row or column out of range gives the empty text; Destroy ends the
   view. */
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
  /* the column's heading, width and format (0 left, 1 right, 2 centre); 0 for no such column */
  int (*Column)(MlView* view, int column, const char** title, int* width, int* format);
  /* a click on a column's header: the rows sorted by it, the direction flipping at each click */
  void (*HeaderClick)(MlView* view, int column);
  /* the row's icon as "picture@size"; the empty text for none */
  const char* (*Icon)(MlView* view, int row);
  /* the view's new size; `minimised` nonzero when it was minimised */
  void (*Size)(MlView* view, int minimised, int width, int height);
  void (*Paint)(MlView* view);
  /* any other window message: the host's skin handler's answer, else 0 */
  intptr_t (*Message)(MlView* view, uint32_t message, intptr_t wparam, intptr_t lparam);
};

#ifdef __cplusplus
}
#endif
