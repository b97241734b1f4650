// The installer's start-up: the application, its one window, the message loop until that
// window closes. No arguments and no settings are read.
#include "app/Application.h"
#include "app/AutoLoadUnit.h"

int main(int argc, char** argv)
{
    TKorvApplication app(argc, argv);
    TForm1 form;
    form.show();
    return app.exec();
}
