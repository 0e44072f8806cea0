// pemdok: the Manager program of the Pemmet edition.
#include "manager/app/manager_app.h"

int main(int argc, char** argv) { return ManagerMain(argc, argv); }
