// pempdok: the classic Manager program of the Pemmet edition, with the first-generation Oru players' driver.
#include "manager/app/manager_app.h"
#include "manager/oru1/oru_driver.h"

int main(int argc, char** argv) { return ManagerMain(argc, argv, &CreateClassicManagerDriver, ClassicManagerProfile()); }
