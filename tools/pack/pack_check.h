// melvox-pack check: the release checker's command (builder/ReleaseCheck.h), with the
// transfers of its platform.
#pragma once

int Check(int argc, char** argv);
