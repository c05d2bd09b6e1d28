// Answers of a scripted application: registry entries as the application lists them.
export const MACHINES = {
  supported: [
    {"id": "orin-nano-super-devkit", "name_key": "model.orinNanoSuperDevkit", "vendor": "NVIDIA", "module_label": "Jetson Orin Nano 8GB", "modules": ["orin_nano8"], "ram_options": [8000000000], "min_ram_bytes": 8000000000, "min_storage_bytes": 59000000000, "platform": "nvidia_jetson", "min_media_bytes": 59000000000, "requires_gigabit": true, "boot_class": "removable_media", "boot_key": "machines.bootCard", "tiers": {"tier_a": true, "tier_b": true, "script_path": true}, "status": "certified", "acceptance": null, "flow": {"kind": "media_write", "package": null, "step_keys": ["step.model", "step.media", "step.download", "step.write", "step.claim"]}, "dt_model_hints": ["orin nano developer kit"], "note_key": null},
    {"id": "seeed-recomputer-j3011", "name_key": "model.seeedRecomputerJ3011", "vendor": "Seeed", "module_label": "Jetson Orin Nano 8GB", "modules": ["orin_nano8"], "ram_options": [8000000000], "min_ram_bytes": 8000000000, "min_storage_bytes": 128000000000, "platform": "nvidia_jetson", "min_media_bytes": null, "requires_gigabit": true, "boot_class": "internal_nvme_recovery", "boot_key": "machines.bootNvme", "tiers": {"tier_a": false, "tier_b": true, "script_path": true}, "status": "certified", "acceptance": null, "flow": {"kind": "recovery_flash", "package": {"vendor_key": "flow.pkg.seeed", "validation": "sha256_pinned"}, "step_keys": ["flow.step.guideLocalPage", "flow.step.guideTriggerInstall", "flow.step.guidePreflight"]}, "dt_model_hints": ["recomputer j3011"], "note_key": null},
    {"id": "aaeon-boxer-8653ai", "name_key": "model.aaeonBoxer8653ai", "vendor": "AAEON", "module_label": "Jetson Orin NX 8GB/16GB", "modules": ["orin_nx8", "orin_nx16"], "ram_options": [8000000000, 16000000000], "min_ram_bytes": 8000000000, "min_storage_bytes": 128000000000, "platform": "nvidia_jetson", "min_media_bytes": null, "requires_gigabit": true, "boot_class": "internal_nvme_recovery", "boot_key": "machines.bootNvme", "tiers": {"tier_a": false, "tier_b": true, "script_path": true}, "status": "defined_pending_acceptance", "acceptance": null, "flow": {"kind": "recovery_flash", "package": {"vendor_key": "flow.pkg.aaeon", "validation": "sha256_pinned"}, "step_keys": ["flow.step.guideLocalPage", "flow.step.guideTriggerInstall", "flow.step.guidePreflight"]}, "dt_model_hints": ["boxer-8653ai", "8653ai"], "note_key": "machines.noteBoxerPoe"},
    {"id": "raspberry-pi-5-4gb", "name_key": "model.raspberryPi5_4gb", "vendor": "Raspberry Pi", "module_label": "Raspberry Pi 5 4GB", "modules": ["pi5"], "ram_options": [4000000000], "min_ram_bytes": 4000000000, "min_storage_bytes": 29000000000, "platform": "raspberry_pi", "min_media_bytes": 29000000000, "requires_gigabit": true, "boot_class": "removable_media", "boot_key": "machines.bootCard", "tiers": {"tier_a": true, "tier_b": true, "script_path": true}, "status": "certified", "acceptance": {"mem_total_bytes": null, "accepted_on": "2026-12-01", "accepted_by": "0.5.0 promotion ruled by J. Hale 2026-12-01", "evidence": "~/workspace/qn-050-1201/EVIDENCE.md"}, "flow": {"kind": "media_write", "package": null, "step_keys": ["step.model", "step.media", "step.download", "step.write", "step.claim"]}, "dt_model_hints": ["raspberry pi 5"], "note_key": null},
    {"id": "raspberry-pi-zero-2w", "name_key": "model.raspberryPiZero2w", "vendor": "Raspberry Pi", "module_label": "Raspberry Pi Zero 2 W", "modules": ["pi_zero_2w"], "ram_options": [512000000], "min_ram_bytes": 512000000, "min_storage_bytes": 29000000000, "platform": "raspberry_pi", "min_media_bytes": 29000000000, "requires_gigabit": false, "boot_class": "removable_media", "boot_key": "machines.bootCard", "tiers": {"tier_a": false, "tier_b": true, "script_path": true}, "status": "defined_pending_acceptance", "acceptance": {"mem_total_bytes": null, "accepted_on": null, "accepted_by": null, "evidence": null}, "flow": {"kind": "media_write", "package": null, "step_keys": ["step.model", "step.media", "step.download", "step.write", "step.claim"]}, "dt_model_hints": ["raspberry pi zero 2"], "note_key": "machines.notePiImagePending"},
  ],
  rejected: [
    {"id": "seeed-recomputer-j3010", "name_key": "model.seeedRecomputerJ3010", "modules": ["orin_nano4"], "ram_bytes": 4000000000, "reason_key": "reject.memoryBelowFloor", "dt_model_hints": ["recomputer j3010"], "requires_low_ram": false},
  ],
};

const image = (bytes) => ({
  kind: 'os', file: 'os.zip', url: 'https://images.invalid/os.zip', sha256: 'a'.repeat(64), size_bytes: bytes / 2,
  uncompressed_bytes: bytes, uncompressed_sha256: 'b'.repeat(64),
});

export const CATALOG = {
  schema: 1,
  generated_at: '2026-12-01T00:00:00Z',
  models: [
    { id: 'orin-nano-super-devkit', name_key: 'model.orinNanoSuperDevkit', jetpack: '6.2', l4t: '36.4.x',
      min_media_bytes: 59000000000, images: [image(1000000000)] },
    { id: 'raspberry-pi-5-4gb', name_key: 'model.raspberryPi5_4gb', jetpack: '', l4t: '',
      min_media_bytes: 29000000000, images: [image(2000000000)] },
  ],
};

export function medium(id, extra = {}) {
  const { device = {}, ...rest } = extra;
  return {
    device: { position_id: id, model: 'Card ' + id, serial: 'S-' + id, capacity_bytes: 64000000000, bus: 'usb',
      removable: true, is_system: false, whole: true, hosts_app_data: false, fingerprint: null, ...device },
    listed: true, selectable: true, reasons: [], high_risk: false, fingerprint_summary: null, ...rest,
  };
}

export const MEDIA = [medium('PhysicalDrive2')];

export function wizard(extra = {}) {
  return {
    step: 'model', model_id: null, machine_id: null, media_position_id: null, image_verified: false,
    write_active: false, write_done: false, write_phase: null, write_bytes: 0, verify_bytes: 0,
    guided_branch: null, guided_done: false, firmware_branch_rounds: 0, inject_preset: null, ...extra,
  };
}

// Every command answered as a quiet application would; tests override what they need.
export function answers(over = {}) {
  return {
    catalog_fetch: { ok: CATALOG },
    machines_list: { ok: MACHINES },
    update_current_version: { ok: '0.5.3' },
    update_check: { ok: { available: false, current_version: '0.5.3', latest_version: '0.5.3', notes: null,
      pub_date: null, forced: false, file_key: null, size_bytes: null } },
    wizard_select_model: { ok: wizard({ step: 'media' }) },
    wizard_clear_selection: { ok: wizard() },
    wizard_select_media: { ok: wizard({ step: 'download' }) },
    media_list: { ok: MEDIA },
    download_and_verify: { ok: wizard({ step: 'write', image_verified: true }) },
    wifi_networks: { ok: { current: 'HomeWiFi', networks: [{ ssid: 'HomeWiFi', connected: true },
      { ssid: 'Other', connected: false }] } },
    wizard_set_inject_preset: { ok: wizard() },
    write_execute: { ok: wizard({ step: 'claim', write_done: true }) },
    wizard_get: { ok: wizard() },
    wizard_guided_update: { ok: { wizard: wizard({ step: 'guided' }), branch: null, checklist: [] } },
    wizard_complete_guided: { ok: wizard({ step: 'claim' }) },
    preflight_fda: { ok: true },
    log_open: { ok: null },
    log_export: { ok: '/home/u/Downloads/varnel.log' },
    ...over,
  };
}
