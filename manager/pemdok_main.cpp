// pemdok: the Manager program of the Pemmet edition.
#include "manager/app/manager_app.h"

// The program's device driver comes with the Oru device library; until it is there, the Manager
// carries none and answers every request with the no-device reply.
int main(int argc, char** argv) { return ManagerMain(argc, argv, {}); }
