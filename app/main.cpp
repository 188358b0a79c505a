// The program: one copy per user session, the data module, the main window.
#include "app/QelMain.h"

int main(int argc, char *argv[])
{
    return RunQel(argc, argv);
}
