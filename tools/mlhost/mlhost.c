/* mlhost: a media-library host on the command line.
     mlhost [--lib DIR] [--select ROW[,ROW...]] [--sort COLUMN]... NAME [BUTTON]
   loads DIR/NAME.so (DIR defaults to the lib folder beside this program's folder; NAME must be an ml_
   name), calls winampGetMediaLibraryPlugin and the plug-in's init, opens the view of its tree item
   (offering a skin whose calls it prints) and prints the tree title, the list's columns (heading,
   width, format), each --sort header click, the rows (one line each, the cells separated by tabs),
   the rows' icons and the status line; it then resizes and paints the view; with BUTTON (6005 Play,
   6006 Play All, 6007 Enqueue, 6008 Enqueue All, 6009 Help) it presses it and prints each record the
   plug-in sends: its title and its file name (the stream URL). */
#include <dlfcn.h>
#include <libgen.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "explorer/integrations/ml_host.h"

static intptr_t tree_id = 0;

static int SkinColour(int index) { return index == 1 ? 0xE0E0E0 : 0x202020; }
static intptr_t SkinMessage(void* dialog, uint32_t message, intptr_t wparam, intptr_t lparam) {
  (void)dialog, (void)message, (void)wparam, (void)lparam;
  return 0;
}
static void SkinBorders(void* dialog, const int* borders, int count) {
  (void)dialog;
  printf("skin\tborders");
  for (int i = 0; i < count; ++i) printf(" %d:%s", borders[2 * i], borders[2 * i + 1] == ML_BORDER_SUNKEN ? "sunken" : "?");
  printf("\n");
}
static void PrintTable(const char* name, const ChildWndResizeItem* table, int count) {
  printf("skin\t%s", name);
  for (int i = 0; i < count; ++i) printf(" %d:%04x", table[i].id, (unsigned)table[i].type);
  printf("\n");
}
static void SkinResizeInit(void* dialog, const ChildWndResizeItem* table, int count) {
  (void)dialog;
  PrintTable("resize-init", table, count);
}
static void SkinResize(void* dialog, const ChildWndResizeItem* table, int count) {
  (void)dialog;
  PrintTable("resize", table, count);
}

static intptr_t HostSend(void* window, uint32_t message, intptr_t wparam, intptr_t lparam) {
  (void)window;
  if (message != WM_ML_IPC || wparam == 0) return 0;
  if (lparam == ML_IPC_ADDTREEITEM) {
    mlAddTreeItemStruct* item = (mlAddTreeItemStruct*)wparam;
    printf("tree\t%s\n", item->title != NULL ? item->title : "");
    tree_id = 1000;
    item->this_id = tree_id;
    return 1;
  }
  if (lparam == ML_IPC_SKIN_WADLG_GETFUNC) {
    switch (wparam) {
      case ML_SKIN_COLOUR: return (intptr_t)&SkinColour;
      case ML_SKIN_DIALOG_PROC: return (intptr_t)&SkinMessage;
      case ML_SKIN_DRAW_BORDERS: return (intptr_t)&SkinBorders;
      case ML_SKIN_RESIZE_INIT: return (intptr_t)&SkinResizeInit;
      case ML_SKIN_RESIZE: return (intptr_t)&SkinResize;
      default: return 0;
    }
  }
  if (lparam == ML_IPC_SKIN_LISTVIEW) {
    printf("skin\tlist %d\n", (int)wparam);
    return 4242;
  }
  if (lparam == ML_IPC_UNSKIN_LISTVIEW) {
    printf("skin\tunskin %d\n", (int)wparam);
    return 1;
  }
  if (lparam == ML_IPC_SENDTOWINAMP) {
    const mlSendToWinampStruct* send = (const mlSendToWinampStruct*)wparam;
    if (send->type != ML_TYPE_ITEMRECORDLIST || send->data == NULL) return 0;
    const itemRecordList* list = (const itemRecordList*)send->data;
    printf("%s\t%d records\n", send->enqueue ? "enqueue" : "play", list->Size);
    for (int i = 0; i < list->Size; ++i) {
      printf("record\t%s\t%s\n", list->Items[i].title ? list->Items[i].title : "",
             list->Items[i].filename ? list->Items[i].filename : "");
    }
    return 1;
  }
  return 0;
}

static int Usage(void) {
  fprintf(stderr, "usage: mlhost [--lib DIR] [--select ROW[,ROW...]] [--sort COLUMN]... ml_NAME [6005|...|6009]\n");
  return 2;
}

int main(int argc, char** argv) {
  char dir[PATH_MAX] = "";
  int rows[64];
  int selected = 0;
  int sorts[16];
  int sort_count = 0;
  int i = 1;
  for (; i < argc && strncmp(argv[i], "--", 2) == 0; ++i) {
    if (strcmp(argv[i], "--lib") == 0 && i + 1 < argc) {
      snprintf(dir, sizeof dir, "%s", argv[++i]);
    } else if (strcmp(argv[i], "--select") == 0 && i + 1 < argc) {
      for (char* part = strtok(argv[++i], ","); part != NULL && selected < 64; part = strtok(NULL, ",")) {
        rows[selected++] = atoi(part);
      }
    } else if (strcmp(argv[i], "--sort") == 0 && i + 1 < argc && sort_count < 16) {
      sorts[sort_count++] = atoi(argv[++i]);
    } else {
      return Usage();
    }
  }
  if (i >= argc || strncmp(argv[i], "ml_", 3) != 0 || strchr(argv[i], '/') != NULL) return Usage();
  const char* name = argv[i++];
  const int button = i < argc ? atoi(argv[i]) : 0;
  if (dir[0] == '\0') {
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return Usage();
    self[n] = '\0';
    /* build/tools/mlhost/mlhost -> build/lib */
    snprintf(dir, sizeof dir, "%s/../../lib", dirname(self));
  }
  char path[PATH_MAX + 64];
  snprintf(path, sizeof path, "%s/%s.so", dir, name);
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) {
    fprintf(stderr, "mlhost: %s\n", dlerror());
    return 1;
  }
  winampMediaLibraryPlugin* (*get)(void) = (winampMediaLibraryPlugin * (*)(void)) dlsym(library, "winampGetMediaLibraryPlugin");
  if (get == NULL) {
    fprintf(stderr, "mlhost: %s has no media-library plug-in\n", path);
    return 1;
  }
  winampMediaLibraryPlugin* plugin = get();
  if (plugin == NULL || plugin->version != ML_PLUGIN_VERSION) {
    fprintf(stderr, "mlhost: unknown plug-in version\n");
    return 1;
  }
  printf("plugin\t%s\n", plugin->description);
  plugin->SendMessage = HostSend;
  plugin->init();
  MlView* view = (MlView*)plugin->MessageProc(ML_MSG_TREE_ONCREATEVIEW, tree_id, 0, 0);
  if (view == NULL) {
    fprintf(stderr, "mlhost: the plug-in made no view\n");
    return 1;
  }
  const char* title = NULL;
  int width = 0, format = 0;
  for (int column = 0; view->Column(view, column, &title, &width, &format); ++column) {
    printf("column\t%s\t%d\t%d\n", title, width, format);
  }
  for (int s = 0; s < sort_count; ++s) {
    printf("sort\t%d\n", sorts[s]);
    view->HeaderClick(view, sorts[s]);
  }
  const int count = view->RowCount(view);
  for (int row = 0; row < count; ++row) {
    printf("row");
    for (int column = 0; column < 8; ++column) printf("\t%s", view->Cell(view, row, column));
    printf("\n");
  }
  for (int row = 0; row < count; ++row) printf("icon\t%d\t%s\n", row, view->Icon(view, row));
  view->Select(view, rows, selected);
  printf("status\t%s\n", view->Status(view));
  view->Size(view, 0, 800, 600);
  view->Paint(view);
  fflush(stdout);
  if (button != 0 && view->Command(view, button) == 0) printf("sent nothing\n");
  view->Destroy(view);
  plugin->quit();
  return 0;
}
