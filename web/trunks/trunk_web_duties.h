// What the trunk forms, the trunk keywords of the pages and the SOAP
// API's trunk requests get from the
// trunks' administration: the wiring installs these tables into the web
// layer's hooks at start.
#pragma once
#include "web/forms/trunk_forms.h"
#include "web/soap/soap_dial_plans.h"
#include "web/templates/trunk_keywords.h"

trunk_form_duties trunk_form_actions();
trunk_page_duties trunk_page_values();
soap_trunk_duties soap_trunk_actions();
