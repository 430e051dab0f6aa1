// The message catalog: texts shown to the user pass through tr() on their way out.
#pragma once

// The translation of text in the "kovra" domain, or text itself when the catalog has none.
const char* tr(const char* text);

// Puts "LANGUAGE=language" into the environment the catalog reads (the C runtime's) and
// makes the catalog drop translations it looked up before.
void trSetLanguage(const char* language);

// Makes "kovra" the default domain, its catalogs looked up below folder.
void trBindDomain(const char* folder);
