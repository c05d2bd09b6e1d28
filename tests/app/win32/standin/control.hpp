#pragma once
// The commands a test gives the stand-in's page, run on the window thread:
//   state                      -> document number, source, the page's handler count, visible
//   navigate <uri>             -> "allowed" | "cancelled" (a navigation the page starts)
//   frame <uri>                -> "allowed" | "cancelled"
//   reload                     -> "allowed" | "cancelled" (the user's reload key)
//   request <uri> <context>    -> filtered, answered, status, reason, headers, body; the context is the
//                                 load's kind: document, stylesheet, image, font, script, fetch, other
//   call <command> <payload>   -> the call's id (posted as the transport script posts it)
//   post <source> <text>       -> (a raw web message)
//   new_window <uri>           -> handled, opened (whether the program gave a window)
//   take                       -> the records since the last take: kind, document, text, ...
//   settings                   -> name=value, ...
//   placement                  -> the view's bounds, the window's client area, the focus moves so far
//   dpi <dpi>                  -> the window's new size, its client size, the view's bounds
//   lower / foreground         -> another window takes the foreground / whether ours has it
//   close                      -> (the user closes the window)
//   live                       -> the number of stand-in objects alive
//   references                 -> the references held to the environment ("gone" once it was
//                                 freed), the controller, the web view and its settings
//   streams                    -> body streams handed over, those the program still holds
//   wrong_thread               -> calls refused for coming from another thread than the window's
//   user_data_folder           -> the folder the program named

#include <string>
#include <vector>

namespace varnel::standin {

std::vector<std::string> run_command(const std::vector<std::string>& command);
void note_user_data_folder(std::wstring folder);

}  // namespace varnel::standin
