#pragma once
// The commands a test gives the stand-in's page, run on the window thread:
//   state                      -> document number, source, the page's handler count, visible
//   navigate <uri>             -> "allowed" | "cancelled" (a navigation the page starts)
//   frame <uri>                -> "allowed" | "cancelled"
//   reload                     -> "allowed" | "cancelled" (the user's reload key)
//   request <uri>              -> filtered, answered, status, reason, headers, body
//   call <command> <payload>   -> the call's id (posted as the transport script posts it)
//   post <source> <text>       -> (a raw web message)
//   new_window <uri>           -> handled, opened (whether the program gave a window)
//   take                       -> the records since the last take: kind, document, text, ...
//   settings                   -> name=value, ...
//   dpi <dpi>                  -> the window's new size, its client size, the view's bounds
//   lower / foreground         -> another window takes the foreground / whether ours has it
//   close                      -> (the user closes the window)
//   live                       -> the number of stand-in objects alive
//   user_data_folder           -> the folder the program named

#include <string>
#include <vector>

namespace varnel::standin {

std::vector<std::string> run_command(const std::vector<std::string>& command);
void note_user_data_folder(std::wstring folder);

}  // namespace varnel::standin
