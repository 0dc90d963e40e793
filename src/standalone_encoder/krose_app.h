/*
 * Application class of the encoder, whose start-up work sits in OnInit.
 */
#pragma once
#include <wx/app.h>

class krose_app : public wxApp {
public:
    bool OnInit() override;
};
