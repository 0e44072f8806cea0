// pemdok: the Manager program of the Pemmet edition, with the Oru players' driver.
#include "manager/app/manager_app.h"
#include "manager/oru2/oru_driver.h"

int main(int argc, char** argv) { return ManagerMain(argc, argv, &CreateOruManagerDriver); }
