/*
 * Creates the main form, then runs the application, all inside TApplication::Execute.
 */
#include "Forms.h"
#include "Unit1.h"

int main(int argc, char *argv[])
{
    return TApplication::Execute(argc, argv, [] {
        Application->Initialize();
        Application->CreateForm(Form1);
        Application->Run();
    });
}
