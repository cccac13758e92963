#pragma once
// What the settings page hands back when the person saves (kept with the
// conversation model it feeds).

#include "vesk_gpt_app/models/vesk_chat.h"
